/*
 * Evaluates psi(x) and the inverses of erf and erfc, mostly from Chebyshev series. DPSI has its
 * defaults and series lengths set up once, shifts a small argument to 1 + y or uses an asymptotic
 * form beyond 10, and leaves an error estimate and index in the shared status block for
 * getPsiStatus. digamma goes its own way, by recurrence and an asymptotic formula, and touches no
 * shared state. erfinv and erfcinv share the central and tail series, cut at compile time, and
 * choose by the distance to the ends of the range.
 */
#include "base/special_functions.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "base/error_report.h"

namespace {

constexpr double kEps = 0x1p-52;
constexpr double kEta = 0.1 * 0x1p-53;

// Chebyshev series of psi(1 + y), 0 <= y < 1 (42 terms), then of the
// asymptotic correction for |x| > 10 (16 terms).
constexpr double kPsiCoefficients[42 + 16] = {
    -0.38057080835217921520437677667039e-1, 0.49141539302938712748204699654277e0,
    -0.56815747821244730242892064734081e-1, 0.83578212259143131362775650747862e-2,
    -0.13332328579943425998079274172393e-2, 0.22031328706930824892872397979521e-3,
    -0.37040238178456883592889086949229e-4, 0.62837936548549898933651418717690e-5,
    -0.10712639085061849855283541747074e-5, 0.18312839465484165805731589810378e-6,
    -0.31353509361808509869005779796885e-7, 0.53728087762007766260471919143615e-8,
    -0.92116814159784275717880632624730e-9, 0.15798126521481822782252884032823e-9,
    -0.27098646132380443065440589409707e-10, 0.46487228599096834872947319529549e-11,
    -0.79752725638303689726504797772737e-12, 0.13682723857476992249251053892838e-12,
    -0.23475156060658972717320677980719e-13, 0.40276307155603541107907925006281e-14,
    -0.69102518531179037846547422974771e-15, 0.11856047138863349552929139525768e-15,
    -0.20341689616261559308154210484223e-16, 0.34900749686463043850374232932351e-17,
    -0.59880146934976711003011081393493e-18, 0.10273801628080588258398005712213e-18,
    -0.17627049424561071368359260105386e-19, 0.30243228018156920457454035490133e-20,
    -0.51889168302092313774286088874666e-21, 0.89027730345845713905005887487999e-22,
    -0.15274742899426728392894971904000e-22, 0.26207314798962083136358318079999e-23,
    -0.44964642738220696772598388053333e-24, 0.77147129596345107028919364266666e-25,
    -0.13236354761887702968102638933333e-25, 0.22709994362408300091277311999999e-26,
    -0.38964190215374115954491391999999e-27, 0.66851981388855302310679893333333e-28,
    -0.11469986654920864872529919999999e-28, 0.19679385886541405920515413333333e-29,
    -0.33764488189750979801907200000000e-30, 0.57930703193214159246677333333333e-31,
    // asymptotic correction
    -0.832710791069290760174456932269e-3, -0.416251842192739352821627121990e-3,
    0.103431560978741291174463193961e-6, -0.121468184135904152987299556365e-9,
    0.311369431998356155521240278178e-12, -0.136461337193177041776516100945e-14,
    0.902051751315416565130837974000e-17, -0.831542997421591464829933635466e-19,
    0.101224257073907254188479482666e-20, -0.156270249435622507620478933333e-22,
    0.296542716808903896133226666666e-24, -0.674686886765702163741866666666e-26,
    0.180345311697189904213333333333e-27, -0.556901618245983607466666666666e-29,
    0.195867922607736251733333333333e-30, -0.775195892523335680000000000000e-32,
};
constexpr const double* kPsics = kPsiCoefficients;
constexpr const double* kApsics = kPsiCoefficients + 42;

// The status block is written by every call; atomics keep concurrent callers
// from racing on it (the last writer wins, as with one thread).
struct PsiStatus {
  std::atomic<double> tol{-1.0};
  std::atomic<double> errorFactor{kEps};
  std::atomic<double> err{0.0};
  std::atomic<long> errorIndex{0};
  std::atomic<long> levelOffset{0};
  std::once_flag initialised;
  std::once_flag defaults;
  // Terms kept of the two series. Plain longs suffice: they are written only inside call_once, and
  // each DPSI call passes that call_once before reading them.
  long k1 = 0;
  long k2 = 0;
  double bigArgument = 0;
};
PsiStatus psi;

void establishPsiDefaults() {
  std::call_once(psi.defaults, [] {
    // Has to come first: it sets tol to -1, which the next line replaces. Its own once_flag makes
    // later calls do nothing, so they cannot undo these defaults.
    initPsiStatus();
    psi.tol = std::sqrt(kEps);
    psi.errorFactor = kEps;
    psi.levelOffset = 0;
    DINITS(kPsics, 42, &psi.k1, kEta);
    DINITS(kApsics, 16, &psi.k2, kEta);
    // About 9.5e7. From there on the correction, close to 1 / (12 x^2) in size, is at most about
    // 2^-53 / 12, and DPSI leaves it out.
    psi.bigArgument = 1.0 / std::sqrt(0x1p-53);
  });
}

double fatalPsiArgument(long index, double x) {
  // Stored before the report, which may raise instead of returning.
  psi.errorIndex = index;
  psi.err = -1.0;
  if (index == 1) {
    reportError("DPSI", 1, psi.levelOffset + 2, "X is 0.0", '.');
  } else {
    reportErrorWithReal("DPSI", 2, psi.levelOffset + 2, "X is a negative integer", "X", '.', x);
  }
  return 0.0;
}

// Error estimate for x < -0.5, where b = pi / tan(pi x) has entered the value.
double estimatePsiError(double x, double b, double value) {
  // At a small distance d from a negative integer, b and psi are both about 1/d in size and the
  // slope is about b^2, so a relative error in x grows to errorFactor * |x| / d. For x = -1.001
  // that is about 2.2e-13; with the default tolerance of 1.5e-8 the warning starts at d near
  // 1.5e-8 * |x|.
  double e = std::fabs(psi.errorFactor * x * b * b / value);
  double err = e > kEps ? e : kEps;
  psi.err = err;
  double tol = psi.tol;
  if (err > tol) {
    psi.errorIndex = -3;
    reportError("DPSI", -3, psi.levelOffset + 1,
                "Desired precision not achieved because X is too near a negative integer", ',');
    reportErrorMore("or a zero of PSI(x)", ',');
    reportRealValue("TOL", ',', tol);
    reportRealValue("ERR", ',', err);
    reportRealValue("X", '.', x);
  }
  return value;
}

// Inverse error function series: tail 2 at 0..37, tail 1 at 38..64, tail 3 at
// 65..90, central at 91..129. Chebyshev coefficients on [-1, 1], first at
// full weight; made by tests/base/data/make_numeric_refs.py.
constexpr double kErfinvCoefficients[130] = {
    // tail 2
    0.9566797090204925, -0.023107004309064906, -0.0043742360975084086,
    -0.0005765034226511856, -1.0961022307092346e-05, 2.5108547024644305e-05,
    1.0562336067947759e-05, 2.754412330030641e-06, 4.3248449832833806e-07,
    -2.0530336655208857e-08, -4.3891536665431755e-08, -1.76840095080882e-08,
    -3.991289028046343e-09, -1.869324124559196e-10, 2.7292273967460915e-10,
    1.328172131565504e-10, 3.183424844822914e-11, 1.6700607751930078e-12,
    -2.0364649611530725e-12, -9.648468127959683e-13, -2.1956727781227543e-13,
    -9.568981300993879e-15, 1.370325722356455e-14, 6.253850542097271e-15,
    1.4584615270645892e-15, 1.0781239974315073e-16, -7.092299794268178e-17,
    -3.91411770574826e-17, -1.116592042109243e-17, -1.577036143502583e-18,
    2.853153299568488e-19, 2.716666798011014e-19, 9.57774830209823e-20,
    1.7683942192748847e-20, -9.821328118244889e-22, -2.0459941738506344e-21,
    -8.016203981159884e-22, -1.6312104445498034e-22,
    // tail 1
    0.9121588034175537, -0.016266281867663695, 0.0004335564729494455,
    0.00021443857007445922, 2.625751075764812e-06, -3.0210910501037976e-06,
    -1.2406061836757172e-08, 6.240660929999175e-08, -5.401247900957863e-10,
    -1.423207897531591e-09, 3.438402819553024e-11, 3.358487039001506e-11,
    -1.4584288516514106e-12, -8.10217425882949e-13, 5.253240858800602e-14,
    1.971154086076689e-14, -1.749433382085999e-15, -4.800596619609384e-16,
    5.573030005037898e-17, 1.1632606468006643e-17, -1.7262497125779907e-18,
    -2.7849697066635845e-19, 5.244927740325795e-20, 6.527336534074993e-21,
    -1.570655398446113e-21, -1.4772163422369694e-22, 4.6481048533806846e-23,
    // tail 3
    0.9885750640661893, 0.010857705184599479, -0.0017511651027627953,
    2.1196993206563317e-05, 1.566487140424351e-05, -5.190416869103123e-07,
    -3.713578974267178e-08, 1.2174308662357452e-09, -1.7681155266134248e-10,
    -1.1937218255614454e-11, 3.802505358315081e-13, -6.60188322347682e-14,
    -8.79170551542777e-15, -3.5068693154460237e-16, -6.972214830913978e-17,
    -1.0956792785959172e-17, -1.1536377704878642e-18, -1.3262233450588095e-19,
    -2.6392726012013855e-20, 5.350611193650911e-22, -2.259977816995902e-21,
    9.561070538924826e-22, -5.241074041701038e-22, 2.4970930444907846e-22,
    -1.1501507329743425e-22, 4.905318264797986e-23,
    // central
    0.9928853766189408, 0.12046751614310448, 0.016078199342099943,
    0.0026867044371623157, 0.0004996347302357263, 9.889821859912044e-05,
    2.0391812763994434e-05, 4.327271617735422e-06, 9.380814128593406e-07,
    2.0673472086834273e-07, 4.615969910543001e-08, 1.0416679702714622e-08,
    2.371500999592122e-09, 5.43928406847139e-10, 1.255489864097987e-10,
    2.913818036632015e-11, 6.794942180879718e-12, 1.5912343331469283e-12,
    3.7402505852454034e-13, 8.820877624208701e-14, 2.086508977245107e-14,
    4.948804103865823e-15, 1.1766394739746984e-15, 2.8038557245651504e-16,
    6.695066384181518e-17, 1.6016549539167284e-17, 3.838258273050621e-18,
    9.21285149246025e-19, 2.2146148490767167e-19, 5.3309118790756996e-20,
    1.2848825299098699e-20, 3.1006118769508786e-21, 7.490664681745591e-22,
    1.8115579267342976e-22, 4.385464985068403e-23, 1.0626387023165314e-23,
    2.577147544103372e-24, 6.255407384450542e-25, 1.5195508643948852e-25,
};

struct Series {
  int first;
  int last;  // after the cut
};

// Each series ends at its first coefficient below 2^-54, that one included.
constexpr Series cutSeries(int first, int last) {
  for (int i = first; i <= last; ++i) {
    double c = kErfinvCoefficients[i];
    // Absolute value by hand, since std::fabs is not constexpr in C++20. Tail 1 ends at index 57:
    // entry 56, 5.573e-17, is still just above 2^-54 = 5.551e-17.
    if ((c < 0 ? -c : c) < 0x1p-54) return {first, i};
  }
  return {first, last};
}

constexpr Series kTail2 = cutSeries(0, 37);
constexpr Series kTail1 = cutSeries(38, 64);
constexpr Series kTail3 = cutSeries(65, 90);
constexpr Series kCentral = cutSeries(91, 129);

// Clenshaw's recurrence from the last term down. The closing step uses t, not 2t, which gives the
// first coefficient full weight: two terms c0, c1 yield t * c1 + c0. DCSEVL halves the first
// coefficient, so a table made for one does not suit the other.
double evalSeries(const Series& s, double t) {
  double a = 0, b = 0;
  for (int i = s.last; i > s.first; --i) {
    double r = 2 * t * a - b + kErfinvCoefficients[i];
    b = a;
    a = r;
  }
  return t * a - b + kErfinvCoefficients[s.first];
}

// s = sqrt(-ln(1 - a^2)) is mapped linearly onto [-1, 1]: a = 0.8 gives s = 1.0108 and t = 1, a =
// 0.9975 gives s = 2.3021 and t = -1. tail2 begins at t = 1 from that same s. These constants and
// the branch limits in erfinv and erfcinv therefore have to change together.
double tail1(double s) { return evalSeries(kTail1, -1.5488130423732616 * s + 2.565490123147816) * s; }
double tail2(double s) { return evalSeries(kTail2, -0.5594576313298323 * s + 2.2879157162633574) * s; }
// The series variable depends on 1/sqrt(s), which stays finite when s is infinite; the factor s
// then makes the result infinite, as erfcinv needs at 0 and 2.
double tail3(double s) {
  return evalSeries(kTail3, -9.199992358830151 / std::sqrt(s) + 2.7949908201245997) * s;
}
double central(double a) { return evalSeries(kCentral, 3.125 * a * a - 1) * a; }

}  // namespace

void initPsiStatus() {
  std::call_once(psi.initialised, [] {
    psi.errorIndex = 0;
    psi.err = 0.0;
    psi.tol = -1.0;
  });
}

void setPsiOptions(long levelOffset, double tolerance, double errorFactor) {
  if (tolerance <= 0) {
    psi.tol = std::sqrt(kEps);
  } else if (std::isnan(tolerance) || tolerance < kEps) {
    psi.tol = kEps;
  } else {
    psi.tol = tolerance;
  }
  psi.errorFactor = errorFactor < 0 ? kEps : errorFactor;
  psi.levelOffset = levelOffset;
}

long getPsiStatus(double* err, long* errorIndex) {
  long index = psi.errorIndex;
  *err = psi.err;
  *errorIndex = index;
  return index;
}

double DCSEVL(const double* cs, long n, double x) {
  if (n < 1) {
    reportErrorWithInt("DCSEVL", 1, 0, "NUMBER OF TERMS .LE. 0", "ARG", n, '.');
    return 0.0;
  }
  if (n > 1000) {
    reportErrorWithInt("DCSEVL", 2, 0, "NUMBER OF TERMS .GT. 1000", "ARG", n, '.');
  }
  double b0 = 0, b1 = 0, b2 = 0;
  double twox = 2 * x;
  for (long i = n; i >= 1; --i) {
    b2 = b1;
    b1 = b0;
    b0 = twox * b1 - b2 + cs[i - 1];
  }
  // Halving b0 - b2 gives the first term its half weight: two terms yield x * cs[1] + cs[0] / 2.
  return (b0 - b2) / 2;
}

void DINITS(const double* cs, long n, long* terms, double eta) {
  if (n < 1) {
    reportErrorWithInt("DINITS", 1, 0, "Number of coefficients < 1", "NOS", n, '.');
    reportErrorWithReal("DINITS", 2, 0, "Requested accuracy ETA is too small.", "ETA", '.', eta);
    *terms = n;
    return;
  }
  double sum = 0;
  long m = 1;
  // Adds magnitudes from the last coefficient back until the sum passes eta. Chebyshev polynomials
  // stay within +-1 on [-1, 1], so the terms cut off change the series by at most eta. For 1, 0.1,
  // 0.01 and eta 0.05 the sums are 0.01 and 0.11, and two terms remain.
  for (long i = n; i >= 1; --i) {
    sum += std::fabs(cs[i - 1]);
    if (sum > eta) {
      m = i;
      break;
    }
  }
  if (m == n) {
    reportErrorWithReal("DINITS", 2, 0, "Requested accuracy ETA is too small.", "ETA", '.', eta);
  }
  *terms = m;
}

double DPSI(double x) {
  establishPsiDefaults();
  psi.errorIndex = 0;
  const double y0 = std::fabs(x);
  if (y0 <= 10) {
    if (x == 0) return fatalPsiArgument(1, x);
    long n = static_cast<long>(x);
    if (x < 0) {
      if (x == static_cast<double>(n)) return fatalPsiArgument(2, x);
      // Truncation went towards zero; one step down makes n the floor, so that y lies between 0
      // and 1.
      n -= 1;
    }
    const double y = x - n;
    double value = DCSEVL(kPsics, psi.k1, 2 * y - 1);
    if (n == 1) {
      psi.err = kEps;
      return value;
    }
    // The series gave psi(1 + y); psi(t + 1) = psi(t) + 1/t leads back to x. For x = 3.25, y is
    // 0.25 and 1/1.25 + 1/2.25 is added. For x = -1.5, n is -2, y is 0.5, and 1/-1.5, 1/-0.5 and
    // 1/0.5 are subtracted.
    if (n > 1) {
      for (long i = 1; i <= n - 1; ++i) value += 1 / (y + i);
    } else {
      for (long i = 0; i <= -n; ++i) value -= 1 / (x + i);
    }
    if (x < -0.5) {
      double b = std::numbers::pi / std::tan(std::numbers::pi * x);
      return estimatePsiError(x, b, value);
    }
    psi.err = kEps;
    return value;
  }
  // Compared through floor, because |x| may exceed the range of long here. From 2^52 up every
  // double is whole, so large negative arguments end here.
  if (x < 0 && x == std::floor(x)) return fatalPsiArgument(2, x);
  // Maps |x| > 10 into (-1, 1): 20 gives 2 * 0.25 - 1 = -0.5.
  double c = y0 < psi.bigArgument ? DCSEVL(kApsics, psi.k2, 2 * (10 / y0) * (10 / y0) - 1) : 0.0;
  if (x < 0) {
    // Reflection: psi(x) = psi(1 - x) - pi / tan(pi x), and psi(1 - x) is psi(|x|) + 1/|x|. That
    // extra term turns -0.5/|x| into +0.5/|x|, which is -0.5/x again.
    double b = std::numbers::pi / std::tan(std::numbers::pi * x);
    return estimatePsiError(x, b, std::log(y0) - 0.5 / x + c - b);
  }
  psi.err = kEps;
  return std::log(x) - 0.5 / x + c;
}

double erfinv(double x) {
  if (std::isnan(x)) return x;
  if (x == 0) return 0.0;
  double a = std::fabs(x);
  if (a > 1) return std::numeric_limits<double>::quiet_NaN();
  if (a == 1) return std::copysign(std::numeric_limits<double>::infinity(), x);
  double r;
  if (a <= 0.8) {
    r = central(a);
  } else {
    double s = std::sqrt(-std::log((1 + a) * (1 - a)));
    r = a <= 0.9975 ? tail1(s) : tail2(s);
  }
  return std::copysign(std::fabs(r), x);
}

double erfcinv(double x) {
  if (x == 1) return 0.0;
  double a = std::fabs(1 - x);
  double r;
  if (a <= 0.8) {
    r = central(a);
  } else {
    // The distance to the nearer end comes from x itself: for x = 1e-20, 1 - x rounds to 1, but c
    // is still 1e-20 and selects tail3. Outside [0, 2] the product below is negative and its
    // logarithm makes the result NaN.
    double c = std::min(x, 2 - x);
    double s = std::sqrt(-std::log((2 - x) * x));
    if (c < 5e-16) {
      r = tail3(s);
    } else if (c < 0.0025) {
      r = tail2(s);
    } else {
      r = tail1(s);
    }
  }
  return std::copysign(std::fabs(r), 1 - x);
}

double digamma(double x) {
  assert(x > 0.);
  if (x <= 1e-5) return -1.0 / x - 0.5772156649015329;
  // psi(x) = psi(x + 1) - 1/x, subtracted in the order the recursion unwinds.
  double args[49];
  int n = 0;
  // At most 49 steps: an x just above 1e-5 stores x to x + 48, which fills args. A higher limit
  // needs a larger array.
  while (x < 49) {
    args[n++] = x;
    x += 1;
  }
  const double b = 1.0 / (x * x);
  // ln x - 1/(2x) - 1/(12 x^2) + 1/(120 x^4) - 1/(252 x^6), nested in b. The next term, 1/(240
  // x^8), is only about 1.3e-16 at x = 49, where the recurrence stops.
  double v = std::log(x) - 0.5 / x - b * (0.08333333333333333 - b * (0.008333333333333333 - b / 252));
  while (n > 0) v -= 1.0 / args[--n];
  return v;
}
