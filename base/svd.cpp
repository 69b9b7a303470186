/*
 * Computes a singular value decomposition through LAPACK's dgesvd, called once to ask for the
 * workspace size and once to do the work. Results land in s_, u_ and vt_, sized by min(m, n) and
 * the job letters. A false return means that the arguments were rejected or that LAPACK reported
 * an error.
 */
#include "base/svd.h"

#include <algorithm>
#include <cstddef>

#include "base/lapack.h"

svd::svd(int m, int n) : m_(m), n_(n), k_(std::min(m, n)) {}

bool svd::decompose(char jobu, char jobvt, double* data, bool preserveInput) {
  auto valid = [](char job) { return job == 'N' || job == 'S'; };
  if (!valid(jobu) || !valid(jobvt) || m_ < 0 || n_ < 0) return false;
  const size_t m = static_cast<size_t>(m_), n = static_cast<size_t>(n_), k = static_cast<size_t>(k_);
  s_.assign(k, 0.0);
  u_.assign(jobu == 'S' ? m * k : 0, 0.0);
  vt_.assign(jobvt == 'S' ? k * n : 0, 0.0);

  std::vector<double> copy;
  double* a = data;
  // dgesvd overwrites its input matrix, so a caller who still needs data pays for this copy.
  if (preserveInput) {
    copy.assign(data, data + m * n);
    a = copy.data();
  }
  // LAPACK wants leading dimensions of at least 1, also for empty matrices;
  // arrays it does not reference still need a valid address.
  const int lda = std::max(1, m_), ldu = std::max(1, m_), ldvt = std::max(1, k_);
  double unused = 0;
  double* u = u_.empty() ? &unused : u_.data();
  double* vt = vt_.empty() ? &unused : vt_.data();
  double* s = s_.empty() ? &unused : s_.data();
  double query = 0;
  // With lwork = -1 dgesvd computes nothing and only stores the best workspace size, as a double,
  // in query.
  int lwork = -1, info = 0;
  dgesvd_(&jobu, &jobvt, &m_, &n_, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  if (info != 0) return false;
  lwork = std::max(1, static_cast<int>(query));
  std::vector<double> work(static_cast<size_t>(lwork));
  dgesvd_(&jobu, &jobvt, &m_, &n_, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1, 1);
  return info == 0;
}
