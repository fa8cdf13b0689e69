#include "engine/zuqPicturePrint.h"

#include <algorithm>
#include <cmath>

namespace twinlark::pictures {

namespace {

constexpr int Side = 32;   // the thumbnail's side
constexpr int Freqs = 8;   // the lowest frequencies kept in each direction

// One axis of a box filter from the source range [From, To) onto Side cells: for each cell the first source pixel
// and the weights of the pixels it covers (a pixel cut by the cell's edge counts by the part inside).
struct TAxis {
  std::array<int, Side> First{};
  std::array<std::vector<float>, Side> Weights;
};

TAxis AxisOf(double From, double To, int Length) {
  TAxis A;
  const double Step = (To - From) / Side;
  for (int i = 0; i < Side; ++i) {
    const double a = From + i * Step, b = From + (i + 1) * Step;
    const int p0 = std::clamp(static_cast<int>(std::floor(a)), 0, Length - 1);
    const int p1 = std::clamp(static_cast<int>(std::ceil(b)), p0 + 1, Length);
    A.First[i] = p0;
    for (int p = p0; p < p1; ++p) {
      const double w = std::min<double>(b, p + 1) - std::max<double>(a, p);
      A.Weights[i].push_back(static_cast<float>(std::max(w, 0.0) / Step));
    }
  }
  return A;
}

using TThumb = std::array<std::array<float, Side>, Side>;

// The thumbnail of the part [L, R) x [T, B) of the picture (in shares of its width and height).
TThumb ThumbOf(const TGreyPicture& P, double L, double Top, double R, double B) {
  const TAxis X = AxisOf(P.Width * L, P.Width * R, P.Width);
  const TAxis Y = AxisOf(P.Height * Top, P.Height * B, P.Height);
  TThumb T{};
  std::array<float, Side> Row{};
  for (int i = 0; i < Side; ++i) {
    std::array<float, Side> Sum{};
    for (std::size_t k = 0; k < Y.Weights[i].size(); ++k) {
      const std::uint8_t* Line = P.Pixels.data() + static_cast<std::size_t>(Y.First[i] + static_cast<int>(k)) * P.Width;
      for (int j = 0; j < Side; ++j) {
        float s = 0;
        for (std::size_t m = 0; m < X.Weights[j].size(); ++m) s += X.Weights[j][m] * Line[X.First[j] + static_cast<int>(m)];
        Row[j] = s;
      }
      for (int j = 0; j < Side; ++j) Sum[j] += Y.Weights[i][k] * Row[j];
    }
    T[i] = Sum;
  }
  return T;
}

struct TCosines {
  float C[Freqs][Side];
  TCosines() {
    for (int u = 0; u < Freqs; ++u)
      for (int x = 0; x < Side; ++x) {
        const double Scale = u == 0 ? std::sqrt(1.0 / Side) : std::sqrt(2.0 / Side);
        C[u][x] = static_cast<float>(Scale * std::cos(M_PI * (2 * x + 1) * u / (2.0 * Side)));
      }
  }
};
const TCosines& Cosines() {
  static const TCosines C;
  return C;
}

// The lowest coefficients of the thumbnail's cosine transform, [u][v] with u the vertical frequency.
using TCoefficients = std::array<std::array<float, Freqs>, Freqs>;

TCoefficients CoefficientsOf(const TThumb& T) {
  const TCosines& K = Cosines();
  float R[Side][Freqs];
  for (int y = 0; y < Side; ++y)
    for (int v = 0; v < Freqs; ++v) {
      float s = 0;
      for (int x = 0; x < Side; ++x) s += T[y][x] * K.C[v][x];
      R[y][v] = s;
    }
  TCoefficients C{};
  for (int u = 0; u < Freqs; ++u)
    for (int v = 0; v < Freqs; ++v) {
      float s = 0;
      for (int y = 0; y < Side; ++y) s += K.C[u][y] * R[y][v];
      C[u][v] = s;
    }
  return C;
}

std::uint64_t SignsOf(const TCoefficients& C) {
  std::uint64_t Bits = 0;
  for (int u = 0; u < Freqs; ++u)
    for (int v = 0; v < Freqs; ++v)
      if ((u != 0 || v != 0) && C[u][v] > 0) Bits |= std::uint64_t{1} << (u * Freqs + v);
  return Bits;
}

// The signs that flip with a left-right mirror (odd horizontal frequency) and a top-bottom one (odd vertical).
constexpr std::uint64_t OddColumns() {
  std::uint64_t M = 0;
  for (int u = 0; u < Freqs; ++u)
    for (int v = 1; v < Freqs; v += 2) M |= std::uint64_t{1} << (u * Freqs + v);
  return M;
}
constexpr std::uint64_t OddRows() {
  std::uint64_t M = 0;
  for (int u = 1; u < Freqs; u += 2)
    for (int v = 0; v < Freqs; ++v) M |= std::uint64_t{1} << (u * Freqs + v);
  return M;
}

std::uint64_t Transposed(std::uint64_t P) {
  // An 8x8 bit matrix transposed by three swaps of its off-diagonal blocks.
  std::uint64_t t;
  t = (P ^ (P >> 7)) & 0x00AA00AA00AA00AAull;
  P = P ^ t ^ (t << 7);
  t = (P ^ (P >> 14)) & 0x0000CCCC0000CCCCull;
  P = P ^ t ^ (t << 14);
  t = (P ^ (P >> 28)) & 0x00000000F0F0F0F0ull;
  P = P ^ t ^ (t << 28);
  return P;
}

// The picture with each pixel replaced by the median of its 3x3 neighbourhood (the edges repeated). A text mark or a
// thin line is a few pixels wide at this scale: the median takes it out before the thumbnail averages it in, while
// edges and areas, what the signs are made of, stay where they are. Each column's three values are sorted once; the
// median of the nine is then the middle of the largest low, the middle of the middles and the smallest high.
TGreyPicture Median3(const TGreyPicture& P) {
  const int W = P.Width, H = P.Height;
  TGreyPicture O;
  O.Width = W;
  O.Height = H;
  O.Pixels.resize(static_cast<std::size_t>(W) * H);
  if (W < 3 || H < 3) {
    O.Pixels.assign(P.Pixels.begin(), P.Pixels.begin() + static_cast<std::ptrdiff_t>(O.Pixels.size()));
    return O;
  }
  std::vector<std::uint8_t> Lo(W + 2), Mid(W + 2), Hi(W + 2);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* A = P.Pixels.data() + static_cast<std::size_t>(std::max(y - 1, 0)) * W;
    const std::uint8_t* B = P.Pixels.data() + static_cast<std::size_t>(y) * W;
    const std::uint8_t* C = P.Pixels.data() + static_cast<std::size_t>(std::min(y + 1, H - 1)) * W;
    for (int x = 0; x < W; ++x) {
      const std::uint8_t a = A[x], b = B[x], c = C[x];
      const std::uint8_t l = std::min(a, b), h = std::max(a, b);
      Lo[x + 1] = std::min(l, c);
      Hi[x + 1] = std::max(h, c);
      Mid[x + 1] = std::max(l, std::min(h, c));
    }
    Lo[0] = Lo[1], Mid[0] = Mid[1], Hi[0] = Hi[1];
    Lo[W + 1] = Lo[W], Mid[W + 1] = Mid[W], Hi[W + 1] = Hi[W];
    std::uint8_t* Out = O.Pixels.data() + static_cast<std::size_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      const std::uint8_t l = std::max({Lo[x], Lo[x + 1], Lo[x + 2]});
      const std::uint8_t h = std::min({Hi[x], Hi[x + 1], Hi[x + 2]});
      const std::uint8_t m0 = Mid[x], m1 = Mid[x + 1], m2 = Mid[x + 2];
      const std::uint8_t m = std::max(std::min(m0, m1), std::min(std::max(m0, m1), m2));
      Out[x] = std::max(std::min(l, m), std::min(std::max(l, m), h));
    }
  }
  return O;
}

// Below this amplitude (in grey levels on the thumbnail) a picture's detail is too faint for its signs to mean
// anything.
constexpr float FlatAmplitude = 1.5f;

}  // namespace

TPicturePrint PrintOf(const TGreyPicture& Given) {
  TPicturePrint P;
  if (Given.Width < 1 || Given.Height < 1 ||
      Given.Pixels.size() < static_cast<std::size_t>(Given.Width) * Given.Height)
    return P;
  const TGreyPicture Picture = Median3(Given);
  for (int r = 0; r < PrintRegions; ++r) {
    const TThumb T = ThumbOf(Picture, RegionCut[r], RegionCut[r], 1.0 - RegionCut[r], 1.0 - RegionCut[r]);
    const TCoefficients C = CoefficientsOf(T);
    P.Region[r] = SignsOf(C);
    if (r == 0) {
      // A coefficient of the orthonormal transform is the amplitude of its cosine times Side / 2.
      float Largest = 0;
      for (int u = 0; u < Freqs; ++u)
        for (int v = 0; v < Freqs; ++v)
          if (u != 0 || v != 0) Largest = std::max(Largest, std::fabs(C[u][v]));
      P.Flat = Largest < FlatAmplitude * Side / 2;
      P.Mean = static_cast<std::uint8_t>(std::clamp(C[0][0] / Side, 0.0f, 255.0f) + 0.5f);
    }
  }
  constexpr double Keep = 0.87;
  for (int c = 0; c < 4; ++c) {
    const double L = (c & 1) ? 1.0 - Keep : 0.0, T = (c & 2) ? 1.0 - Keep : 0.0;
    P.Corner[c] = SignsOf(CoefficientsOf(ThumbOf(Picture, L, T, L + Keep, T + Keep)));
  }
  return P;
}

std::uint64_t Oriented(std::uint64_t Print, int O) {
  if (O & 1) Print ^= OddColumns();
  if (O & 2) Print ^= OddRows();
  if (O & 4) Print = Transposed(Print);
  return Print;
}

bool Colourless(const TPicturePrint& P) {
  const auto Grey = [](const std::array<std::uint8_t, 3>& C) {
    return std::abs(int{C[0]} - C[1]) <= 3 && std::abs(int{C[2]} - C[1]) <= 3;
  };
  if (!Grey(P.Colour)) return false;
  for (const auto& Q : P.Quarters[0])
    if (!Grey(Q)) return false;
  return true;
}

bool ColoursMeet(const TPicturePrint& A, const TPicturePrint& B) {
  const auto Luma = [](const TPicturePrint& P) { return (299 * P.Colour[0] + 587 * P.Colour[1] + 114 * P.Colour[2]) / 1000; };
  const int YA = Luma(A), YB = Luma(B);
  // Brightness may change by a tenth or so; a crop moves the mean a little.
  if (std::abs(YA - YB) > std::max(YA, YB) / 5 + 6) return false;
  // A grey-scale copy is compared on its light alone (where its detail says it is the same picture: a plain grey
  // is not a plain colour of that light).
  if (!A.Flat && !B.Flat && (Colourless(A) || Colourless(B))) return true;
  for (int c : {0, 2}) {
    const int DA = int{A.Colour[c]} - A.Colour[1], DB = int{B.Colour[c]} - B.Colour[1];
    if (std::abs(DA - DB) > 14 + std::max(std::abs(DA), std::abs(DB)) / 8) return false;
  }
  return true;
}

namespace {

// Whether region RA of A and region RB of B, B turned into orientation O, have the light and colours of one picture
// in each quarter. The brightness may differ by a share of it (a tenth and a little more at the stricter levels, a
// fifth at "Similar").
bool QuartersMeet(const TPicturePrint& A, int RA, const TPicturePrint& B, int RB, int O, int Level) {
  const bool LightOnly = Colourless(A) || Colourless(B);
  // A grey-scale copy's light is its maker's mix of the colours, which differs from this one's in strong colours.
  const int Share = (Level >= 2 ? 20 : 12) + (LightOnly ? 12 : 0), Slack = Level >= 2 ? 6 : 4;
  for (int Row = 0; Row < 2; ++Row)
    for (int Col = 0; Col < 2; ++Col) {
      // The quarter of B that lands on (Row, Col) once B is mirrored (bit 0, 1) and transposed (bit 2).
      int R = Row, C = Col;
      if (O & 4) std::swap(R, C);
      if (O & 2) R ^= 1;
      if (O & 1) C ^= 1;
      const auto& QA = A.Quarters[RA][Row * 2 + Col];
      const auto& QB = B.Quarters[RB][R * 2 + C];
      const int YA = (299 * QA[0] + 587 * QA[1] + 114 * QA[2]) / 1000, YB = (299 * QB[0] + 587 * QB[1] + 114 * QB[2]) / 1000;
      if (std::abs(YA - YB) * 100 > std::max(YA, YB) * Share + Slack * 100) return false;
      if (LightOnly) continue;
      for (int c : {0, 2}) {
        const int DA = int{QA[c]} - QA[1], DB = int{QB[c]} - QB[1];
        if (std::abs(DA - DB) > 14 + std::max(std::abs(DA), std::abs(DB)) / 8) return false;
      }
    }
  return true;
}

}  // namespace

TPrintMatch MatchPrints(const TPicturePrint& A, const TPicturePrint& B, int Level) {
  TPrintMatch M;
  // The means of the whole pictures: a picture and its crop (or its copy with a frame added) differ there by what
  // one holds and the other not, so they bound the whole match only; a crop is held to its regions' quarters.
  const bool Meet = ColoursMeet(A, B);
  if (A.Flat || B.Flat) {
    if (Meet && A.Flat && B.Flat && std::abs(int{A.Mean} - int{B.Mean}) <= 8) M.Whole = 0;
    return M;
  }
  // The quarters are looked at only where the signs come near enough to count.
  const TSimilarityLevel L = SimilarityLevelBounds(Level);
  const auto Take = [&](int& Best, int D, int Bound, int RA, int RB, int O) {
    if (D < Best && (D > Bound || QuartersMeet(A, RA, B, RB, O, Level))) Best = D;
  };
  for (int O = 0; O < 8; ++O) {
    const std::uint64_t BWhole = Oriented(B.Region[0], O);
    if (Meet) Take(M.Whole, BitDistance(A.Region[0], BWhole), L.WholeDistance, 0, 0, O);
    for (int r = 1; r < PrintRegions; ++r) {
      // B a crop of A, or A a crop of B.
      Take(M.Crop, BitDistance(A.Region[r], BWhole), L.CropDistance, r, 0, O);
      Take(M.Crop, BitDistance(A.Region[0], Oriented(B.Region[r], O)), L.CropDistance, 0, r, O);
    }
  }
  return M;
}

int SimilarityOf(int Distance) {
  // Two unrelated pictures differ in about half their signs: that is 0 %.
  return std::clamp(100 - (Distance * 100 + 16) / 32, 0, 100);
}

TSimilarityLevel SimilarityLevelBounds(int Level) {
  switch (std::clamp(Level, 0, SimilarityLevels - 1)) {
    case 0: return {4, 2};
    case 1: return {10, 8};
    default: return {14, 10};
  }
}

int DistanceWithin(const TPrintMatch& M, int Level) {
  const TSimilarityLevel L = SimilarityLevelBounds(Level);
  const bool Whole = M.Whole <= L.WholeDistance, Crop = M.Crop <= L.CropDistance;
  if (Whole && Crop) return std::min(M.Whole, M.Crop);
  if (Whole) return M.Whole;
  if (Crop) return M.Crop;
  return -1;
}

}  // namespace twinlark::pictures
