#include "engine/zuqPictureLook.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace twinlark::pictures {

TPictureLook LookOf(const TGreyPicture& P) {
  TPictureLook L;
  const int W = P.Width, H = P.Height;
  if (W < 1 || H < 1 || P.Pixels.size() < static_cast<std::size_t>(W) * H) return L;
  if (W >= LookSide && H >= LookSide) {
    // Each pixel counts in the cell its centre falls in: at 8 or more pixels a cell the cut pixels hardly matter.
    std::array<std::uint32_t, LookSide * LookSide> Sum{}, Count{};
    for (int y = 0; y < H; ++y) {
      const int cy = y * LookSide / H;
      const std::uint8_t* Row = P.Pixels.data() + static_cast<std::size_t>(y) * W;
      for (int x = 0; x < W; ++x) {
        const int c = cy * LookSide + x * LookSide / W;
        Sum[c] += Row[x];
        ++Count[c];
      }
    }
    for (int c = 0; c < LookSide * LookSide; ++c)
      L.Pixels[c] = static_cast<std::uint8_t>(Count[c] ? (Sum[c] + Count[c] / 2) / Count[c] : 0);
  } else {
    for (int cy = 0; cy < LookSide; ++cy)
      for (int cx = 0; cx < LookSide; ++cx)
        L.Pixels[cy * LookSide + cx] = P.Pixels[static_cast<std::size_t>(cy * H / LookSide) * W + cx * W / LookSide];
  }
  return L;
}

namespace {

constexpr int N = LookSide;
constexpr int Coarse = N / 2;  // the coarse search lays B's 16x16 averages onto A
constexpr double MinShare = 0.55, MaxShare = 1.0;
constexpr double MaxDegrees = 5.0;
// How far a corner of B may reach past A's edge (in shares of A's side): a turned copy is cut to fit exactly, and the
// looks are coarse.
constexpr double Reach = 0.025;
// A pair whose best coarse placement correlates less than this is no crop (a crop's is 0.94 or more).
constexpr double CoarseGate = 0.90;

using TPlane = std::vector<float>;

// The coarse search's first step: B's 8x8 averages, and how many of its best placements the 16x16 grid judges again.
constexpr int FirstSide = N / 4;
constexpr std::size_t FirstKept = 24;

// From softened by [1 2 1] each way (at an edge, by what lies inside) into To.
void Soften(const std::vector<float>& From, std::vector<float>& To) {
  float Rows[N * N];
  for (int y = 0; y < N; ++y) {
    const float* F = From.data() + y * N;
    float* R = Rows + y * N;
    R[0] = (2 * F[0] + F[1]) / 3;
    for (int x = 1; x < N - 1; ++x) R[x] = (F[x - 1] + 2 * F[x] + F[x + 1]) * 0.25f;
    R[N - 1] = (F[N - 2] + 2 * F[N - 1]) / 3;
  }
  for (int x = 0; x < N; ++x) {
    To[x] = (2 * Rows[x] + Rows[N + x]) / 3;
    To[(N - 1) * N + x] = (Rows[(N - 2) * N + x] + 2 * Rows[(N - 1) * N + x]) / 3;
  }
  for (int y = 1; y < N - 1; ++y)
    for (int x = 0; x < N; ++x)
      To[y * N + x] = (Rows[(y - 1) * N + x] + 2 * Rows[y * N + x] + Rows[(y + 1) * N + x]) * 0.25f;
}

// A placement of B on A: the centre of B in A's pixels, B's scale in A's pixels per B pixel, its turn.
struct TPlacement {
  double Cx = 0, Cy = 0, Scale = 1, Degrees = 0;
  double Score = -2;
};

// B's grid (Side x Side points, zero mean, unit length) laid onto A's plane of side ASide at a placement.
struct TGrid {
  int Side;
  std::vector<float> B;  // normalised values
  std::vector<double> Dx, Dy;  // each point's offset from B's centre in B's pixels
};

TGrid GridOf(const TPictureLook& L, int Side, int WB, int HB) {
  TGrid G;
  G.Side = Side;
  const int F = N / Side;
  G.B.resize(Side * Side);
  G.Dx.resize(Side * Side);
  G.Dy.resize(Side * Side);
  double Mean = 0;
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      int s = 0;
      for (int k = 0; k < F; ++k)
        for (int m = 0; m < F; ++m) s += L.Pixels[(y * F + k) * N + x * F + m];
      G.B[y * Side + x] = static_cast<float>(s) / (F * F);
      Mean += G.B[y * Side + x];
      G.Dx[y * Side + x] = ((x + 0.5) / Side - 0.5) * WB;
      G.Dy[y * Side + x] = ((y + 0.5) / Side - 0.5) * HB;
    }
  Mean /= Side * Side;
  double Norm = 0;
  for (float& v : G.B) {
    v -= static_cast<float>(Mean);
    Norm += double{v} * v;
  }
  Norm = std::sqrt(Norm);
  for (float& v : G.B) v = Norm > 0 ? static_cast<float>(v / Norm) : 0.0f;
  return G;
}

// A's values under each point of B's grid at a placement (in A's look coordinates).
void Under(const TPlane& A, int ASide, const TGrid& G, const TPlacement& P, int WA, int HA, std::vector<float>& Out) {
  const double R = P.Degrees * M_PI / 180, c = std::cos(R), s = std::sin(R);
  const double KX = P.Scale * ASide / WA, KY = P.Scale * ASide / HA;
  const float X0 = static_cast<float>(P.Cx * ASide / WA - 0.5), Y0 = static_cast<float>(P.Cy * ASide / HA - 0.5);
  const float XX = static_cast<float>(KX * c), XY = static_cast<float>(-KX * s), YX = static_cast<float>(KY * s),
              YY = static_cast<float>(KY * c);
  const float Top = static_cast<float>(ASide) - 1.001f;
  Out.resize(G.B.size());
  for (std::size_t k = 0; k < G.B.size(); ++k) {
    const float dx = static_cast<float>(G.Dx[k]), dy = static_cast<float>(G.Dy[k]);
    const float x = std::clamp(X0 + XX * dx + XY * dy, 0.0f, Top), y = std::clamp(Y0 + YX * dx + YY * dy, 0.0f, Top);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = x - x0, fy = y - y0;
    const float* R0 = A.data() + y0 * ASide + x0;
    Out[k] = (R0[0] + (R0[1] - R0[0]) * fx) * (1 - fy) + (R0[ASide] + (R0[ASide + 1] - R0[ASide]) * fx) * fy;
  }
}

double Correlation(const std::vector<float>& Under, const TGrid& G) {
  double Sa = 0, Saa = 0, Sab = 0;
  for (std::size_t k = 0; k < Under.size(); ++k) {
    const double a = Under[k];
    Sa += a, Saa += a * a, Sab += a * G.B[k];
  }
  const double Var = Saa - Sa * Sa / static_cast<double>(Under.size());
  return Var > 1e-6 ? Sab / std::sqrt(Var) : 0.0;
}

// The A-side range for B's centre along one axis so that B, reaching Half pixels each way, stays inside.
bool CentreRange(double Half, double Length, double& From, double& To) {
  From = Half - Reach * Length;
  To = Length - Half + Reach * Length;
  return From <= To;
}

}  // namespace

TLookResult PlaceInside(const TPictureLook& LA, int WA, int HA, const TPictureLook& LB, int WB, int HB, bool CoarseOnly) {
  TLookResult R;
  if (WA < 1 || HA < 1 || WB < 1 || HB < 1) return R;
  TPlane A(N * N), ASoft(N * N);
  for (int k = 0; k < N * N; ++k) A[k] = LA.Pixels[k];
  // For the coarse grid, whose points are 2x2 averages of B, A softened alike.
  Soften(A, ASoft);
  const TGrid GC = GridOf(LB, Coarse, WB, HB), GF = GridOf(LB, N, WB, HB);
  const double Ratio = (static_cast<double>(WA) * HA) / (static_cast<double>(WB) * HB);
  const double SMin = std::sqrt(MinShare * Ratio), SMax = std::sqrt(MaxShare * Ratio) * 1.01;
  std::vector<float> U;
  std::vector<TPlacement> Best;  // the few best coarse placements, the best first
  const auto Keep = [&](const TPlacement& P) {
    if (Best.size() == 2 && P.Score <= Best.back().Score) return;
    Best.push_back(P);
    std::sort(Best.begin(), Best.end(), [](const TPlacement& a, const TPlacement& b) { return a.Score > b.Score; });
    if (Best.size() > 2) Best.pop_back();
  };
  const auto Fits = [&](const TPlacement& P) {
    const double T = std::abs(P.Degrees) * M_PI / 180, c = std::cos(T), s = std::sin(T);
    const double Hx = P.Scale * (WB / 2.0 * c + HB / 2.0 * s), Hy = P.Scale * (WB / 2.0 * s + HB / 2.0 * c);
    double F0, F1, G0, G1;
    return CentreRange(Hx, WA, F0, F1) && CentreRange(Hy, HA, G0, G1) && P.Cx >= F0 - 1e-9 && P.Cx <= F1 + 1e-9 &&
           P.Cy >= G0 - 1e-9 && P.Cy <= G1 + 1e-9;
  };
  // The coarse search in two steps: every placement is first judged on B's 8x8 averages over A softened alike (a
  // quarter of the points), and only the best few of them on the 16x16 grid. Over a look's smooth shapes the two grids
  // rank placements alike; the second only settles among the first's best.
  const TGrid G8 = GridOf(LB, FirstSide, WB, HB);
  TPlane ASoft2(N * N);
  Soften(ASoft, ASoft2);
  // The score of grid G laid on Plane at P: Sa, Saa, Sab summed in floats, the grid's offsets in OX and OY.
  std::vector<float> OX(GC.B.size()), OY(GC.B.size());
  const auto Offsets = [&](const TGrid& G, double S, double D) {
    const double Rad = D * M_PI / 180, rc = std::cos(Rad), rs = std::sin(Rad);
    const double KX = S * N / WA, KY = S * N / HA;
    for (std::size_t k = 0; k < G.B.size(); ++k) {
      OX[k] = static_cast<float>(KX * (rc * G.Dx[k] - rs * G.Dy[k]));
      OY[k] = static_cast<float>(KY * (rs * G.Dx[k] + rc * G.Dy[k]));
    }
  };
  const auto ScoreAt = [&](const TGrid& G, const TPlane& Plane, const TPlacement& P) {
    const float PX = static_cast<float>(P.Cx * N / WA - 0.5), PY = static_cast<float>(P.Cy * N / HA - 0.5);
    float Sa = 0, Saa = 0, Sab = 0;
    for (std::size_t k = 0; k < G.B.size(); ++k) {
      const float x = std::clamp(PX + OX[k], 0.0f, N - 1.001f), y = std::clamp(PY + OY[k], 0.0f, N - 1.001f);
      const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
      const float fx = x - x0, fy = y - y0;
      const float* R0 = Plane.data() + y0 * N + x0;
      const float a = (R0[0] + (R0[1] - R0[0]) * fx) * (1 - fy) + (R0[N] + (R0[N + 1] - R0[N]) * fx) * fy;
      Sa += a, Saa += a * a, Sab += a * G.B[k];
    }
    const float Var = Saa - Sa * Sa / static_cast<float>(G.B.size());
    return Var > 1e-3f ? Sab / std::sqrt(Var) : 0.0f;
  };
  std::vector<TPlacement> First;
  // Steps of 5 % in scale, 4 degrees and a look pixel and a half: the refinement finds what lies between.
  for (double S = SMin; S <= SMax * 1.02; S *= 1.05)
    for (double D = -4; D <= 4 + 1e-9; D += 4) {
      const double T = std::abs(D) * M_PI / 180, c = std::cos(T), s = std::sin(T);
      const double Hx = S * (WB / 2.0 * c + HB / 2.0 * s), Hy = S * (WB / 2.0 * s + HB / 2.0 * c);
      double X0, X1, Y0, Y1;
      if (!CentreRange(Hx, WA, X0, X1) || !CentreRange(Hy, HA, Y0, Y1)) continue;
      Offsets(G8, S, D);
      const double StepX = 1.5 * WA / N, StepY = 1.5 * HA / N;
      const int NX = static_cast<int>((X1 - X0) / StepX) + 1, NY = static_cast<int>((Y1 - Y0) / StepY) + 1;
      for (int iy = 0; iy < NY; ++iy)
        for (int ix = 0; ix < NX; ++ix) {
          TPlacement P;
          P.Cx = NX == 1 ? (X0 + X1) / 2 : X0 + ix * (X1 - X0) / (NX - 1);
          P.Cy = NY == 1 ? (Y0 + Y1) / 2 : Y0 + iy * (Y1 - Y0) / (NY - 1);
          P.Scale = S;
          P.Degrees = D;
          P.Score = ScoreAt(G8, ASoft2, P);
          First.push_back(P);
        }
    }
  const auto Higher = [](const TPlacement& a, const TPlacement& b) { return a.Score > b.Score; };
  if (First.size() > FirstKept) {
    std::nth_element(First.begin(), First.begin() + FirstKept, First.end(), Higher);
    First.resize(FirstKept);
  }
  for (TPlacement P : First) {
    Offsets(GC, P.Scale, P.Degrees);
    P.Score = ScoreAt(GC, ASoft, P);
    Keep(P);
  }
  if (Best.empty()) return R;
  // A pair whose best coarse placement is far from a match is no crop: the fine search is left out.
  if (CoarseOnly || Best.front().Score < CoarseGate) {
    R.Inside = true;
    R.Whole = Best.front().Score;
    return R;
  }
  // Each of the best coarse placements refined on the full looks, in ever smaller steps.
  TPlacement Top;
  for (TPlacement P : Best) {
    if (P.Score < CoarseGate || P.Score < Best.front().Score - 0.02) continue;
    Under(A, N, GF, P, WA, HA, U);
    P.Score = Correlation(U, GF);
    double StepD = 2, StepS = 0.025, StepX = 0.75 * WA / N, StepY = 0.75 * HA / N;
    for (int Round = 0; Round < 3; ++Round) {
      bool Moved = true;
      for (int Tries = 0; Moved && Tries < 4; ++Tries) {
        Moved = false;
        const TPlacement From = P;
        for (int k = 0; k < 8; ++k) {
          TPlacement Q = From;
          const double Sign = (k & 1) ? 1 : -1;
          switch (k / 2) {
            case 0: Q.Degrees = std::clamp(Q.Degrees + Sign * StepD, -MaxDegrees - 0.5, MaxDegrees + 0.5); break;
            case 1: Q.Scale *= 1 + Sign * StepS; break;
            case 2: Q.Cx += Sign * StepX; break;
            default: Q.Cy += Sign * StepY; break;
          }
          if (!Fits(Q)) continue;
          Under(A, N, GF, Q, WA, HA, U);
          Q.Score = Correlation(U, GF);
          if (Q.Score > P.Score) {
            P = Q;
            Moved = true;
          }
        }
      }
      StepD /= 2, StepS /= 2, StepX /= 2, StepY /= 2;
    }
    if (P.Score > Top.Score) Top = P;
  }
  // The parts: B cut into 4x4 squares of 8x8 look pixels, each compared on its own (its own mean, its own spread).
  Under(A, N, GF, Top, WA, HA, U);
  R.Inside = true;
  R.Whole = Top.Score;
  R.Degrees = Top.Degrees;
  R.Share = Top.Scale * Top.Scale / Ratio;
  R.WorstPart = 1;
  constexpr int Parts = 4, PartSide = N / Parts;
  for (int py = 0; py < Parts; ++py)
    for (int px = 0; px < Parts; ++px) {
      double Sa = 0, Sb = 0, Saa = 0, Sbb = 0, Sab = 0;
      for (int y = py * PartSide; y < (py + 1) * PartSide; ++y)
        for (int x = px * PartSide; x < (px + 1) * PartSide; ++x) {
          const double a = U[y * N + x], b = LB.Pixels[y * N + x];
          Sa += a, Sb += b, Saa += a * a, Sbb += b * b, Sab += a * b;
        }
      const double n = PartSide * PartSide;
      const double Va = (Saa - Sa * Sa / n) / n, Vb = (Sbb - Sb * Sb / n) / n;
      // A part with hardly any detail on either side says nothing (a sky, a wall); where only one side has clear
      // detail, the two do not match.
      constexpr double Faint = 4.0 * 4.0;
      constexpr double Plain = 12.0 * 12.0;
      if (std::min(Va, Vb) < Faint && std::max(Va, Vb) < Plain) continue;
      const double C = Va > 1e-9 && Vb > 1e-9 ? (Sab / n - Sa * Sb / (n * n)) / std::sqrt(Va * Vb) : 0.0;
      R.WorstPart = std::min(R.WorstPart, C);
    }
  return R;
}

bool LooksLikeCrop(const TPictureLook& A, int WA, int HA, const TPictureLook& B, int WB, int HB, int Level) {
  // A crop is a crop at every level: a looser level only brings more pairs to the look (see SecondLookDistance).
  const double WholeBound = Level <= 0 ? 0.97 : 0.93;
  const double PartBound = Level <= 0 ? 0.6 : 0.4;
  // The fine search only the way the coarse one found the better placement.
  const TLookResult AB = PlaceInside(A, WA, HA, B, WB, HB, true), BA = PlaceInside(B, WB, HB, A, WA, HA, true);
  if (std::max(AB.Whole, BA.Whole) < CoarseGate) return false;
  const TLookResult R = AB.Whole >= BA.Whole ? PlaceInside(A, WA, HA, B, WB, HB) : PlaceInside(B, WB, HB, A, WA, HA);
  return R.Inside && R.Whole >= WholeBound && R.WorstPart >= PartBound;
}

TLookStore::TLookStore(std::size_t Count, const QString& Folder) : fHas(Count, 0) {
  if (!Folder.isEmpty())
    fFd = ::open(QFile::encodeName(Folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fFd < 0) fMemory.resize(Count);
}

TLookStore::~TLookStore() {
  if (fFd >= 0) ::close(fFd);
}

void TLookStore::Put(std::size_t K, const TPictureLook& Look) {
  if (K >= fHas.size()) return;
  if (fFd >= 0) {
    const off_t At = static_cast<off_t>(K) * static_cast<off_t>(sizeof(Look.Pixels));
    if (::pwrite(fFd, Look.Pixels.data(), sizeof(Look.Pixels), At) != static_cast<ssize_t>(sizeof(Look.Pixels))) return;
  } else {
    fMemory[K] = Look;
  }
  fHas[K] = 1;
}

bool TLookStore::Get(std::size_t K, TPictureLook& Look) const {
  Look = TPictureLook();
  if (K >= fHas.size() || !fHas[K]) return false;
  if (fFd < 0) {
    Look = fMemory[K];
    return true;
  }
  const off_t At = static_cast<off_t>(K) * static_cast<off_t>(sizeof(Look.Pixels));
  return ::pread(fFd, Look.Pixels.data(), sizeof(Look.Pixels), At) == static_cast<ssize_t>(sizeof(Look.Pixels));
}

}  // namespace twinlark::pictures
