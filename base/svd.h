// Singular value decomposition of a dense matrix through LAPACK's dgesvd,
// owning the result arrays.
#pragma once

#include <vector>

class svd {
 public:
  // An m x n matrix; k = min(m, n) singular values.
  svd(int m, int n);
  virtual ~svd() = default;

  // Decomposes the column-major m x n matrix at data (leading dimension m) as
  // U diag(S) VT. jobu and jobvt: 'N' for no vectors, 'S' for the k reduced
  // ones; any other letter returns false before LAPACK is called. With
  // preserveInput the matrix is copied first; otherwise LAPACK overwrites it.
  // Returns true when LAPACK reports success; S is then descending.
  [[nodiscard]] bool decompose(char jobu, char jobvt, double* data, bool preserveInput);

  int m() const { return m_; }
  int n() const { return n_; }
  int k() const { return k_; }
  // k singular values, descending.
  const std::vector<double>& s() const { return s_; }
  // m x k column-major (column c is the c-th left vector); empty for 'N'.
  const std::vector<double>& u() const { return u_; }
  // k x n column-major (row c is the c-th right vector); empty for 'N'.
  const std::vector<double>& vt() const { return vt_; }

 private:
  int m_;
  int n_;
  int k_;
  std::vector<double> s_;
  std::vector<double> u_;
  std::vector<double> vt_;
};
