#include "imaging/zuqAreaReducer.h"

#include <algorithm>
#include <cmath>

namespace twinlark::pictures {

namespace {

// Stored position p covers [p * Out, (p + 1) * Out) in units where a cell is Src long.
void Spread(int Src, int Out, std::vector<std::int32_t>& Cell, std::vector<std::uint32_t>& Share) {
  Cell.resize(static_cast<std::size_t>(Src));
  Share.resize(static_cast<std::size_t>(Src));
  for (int p = 0; p < Src; ++p) {
    const std::uint64_t From = std::uint64_t(p) * Out, To = From + Out;
    const std::uint64_t C = From / std::uint64_t(Src), Edge = (C + 1) * std::uint64_t(Src);
    Cell[p] = static_cast<std::int32_t>(C);
    Share[p] = static_cast<std::uint32_t>(To <= Edge ? Out : Edge - From);
  }
}

}  // namespace

void TAreaReducer::SizeFor(int SrcW, int SrcH, int Side, int& OutW, int& OutH) {
  const int Long = std::max(SrcW, SrcH);
  if (Long <= Side) {
    OutW = SrcW, OutH = SrcH;
    return;
  }
  const auto Short = [&](int S) { return std::clamp(static_cast<int>(std::lround(double(S) * Side / Long)), 1, Side); };
  OutW = SrcW >= SrcH ? Side : Short(SrcW);
  OutH = SrcH > SrcW ? Side : Short(SrcH);
}

TAreaReducer::TAreaReducer(int SrcW, int SrcH, int OutW, int OutH)
    : fSrcW(std::max(1, SrcW)), fSrcH(std::max(1, SrcH)), fOutW(std::clamp(OutW, 1, fSrcW)),
      fOutH(std::clamp(OutH, 1, fSrcH)) {
  Spread(fSrcW, fOutW, fColCell, fColShare);
  Spread(fSrcH, fOutH, fRowCell, fRowShare);
  fLine.assign(static_cast<std::size_t>(fOutW) * 3 + 3, 0);
  fSum.assign(static_cast<std::size_t>(fOutW) * fOutH * 3, 0);
}

void TAreaReducer::AddPixels(int Y, int X0, int Step, int N, const std::uint8_t* Rgb) {
  if (Y < 0 || Y >= fSrcH || N <= 0 || Step <= 0) return;
  std::fill(fLine.begin(), fLine.end(), 0);
  const std::uint32_t Full = static_cast<std::uint32_t>(fOutW);
  std::uint64_t* Line = fLine.data();
  if (X0 < 0) {
    const int Skip = (-X0 + Step - 1) / Step;
    X0 += Skip * Step, N -= Skip, Rgb += std::size_t(std::max(0, Skip)) * 3;
  }
  // The pixels that lie in the picture; each adds to its cell and the rest of its share to the next (the line has
  // one cell more for the last pixel's empty rest), without a branch.
  const int Last = X0 < fSrcW ? std::min(N, (fSrcW - 1 - X0) / Step + 1) : 0;
  const std::int32_t* __restrict Cells = fColCell.data();
  const std::uint32_t* __restrict Shares = fColShare.data();
  std::uint64_t* __restrict Into = Line;
  for (int k = 0, x = X0; k < Last; ++k, x += Step, Rgb += 3) {
    std::uint64_t* __restrict C = Into + static_cast<std::size_t>(Cells[x]) * 3;
    const std::uint64_t S = Shares[x], R = Full - S;
    const std::uint64_t V0 = Rgb[0], V1 = Rgb[1], V2 = Rgb[2];
    C[0] += V0 * S;
    C[1] += V1 * S;
    C[2] += V2 * S;
    C[3] += V0 * R;
    C[4] += V1 * R;
    C[5] += V2 * R;
  }
  const std::size_t Row = static_cast<std::size_t>(fRowCell[Y]);
  const std::uint64_t S = fRowShare[Y], R = std::uint64_t(fOutH) - S;
  const std::size_t W3 = static_cast<std::size_t>(fOutW) * 3;
  std::uint64_t* A = fSum.data() + Row * W3;
  for (std::size_t i = 0; i < W3; ++i) A[i] += Line[i] * S;
  if (R) {
    std::uint64_t* B = A + W3;
    for (std::size_t i = 0; i < W3; ++i) B[i] += Line[i] * R;
  }
}

std::vector<std::uint8_t> TAreaReducer::Result() const {
  std::vector<std::uint8_t> Out(fSum.size());
  ResultInto(Out.data());
  return Out;
}

void TAreaReducer::ResultInto(std::uint8_t* Out) const {
  // Every cell gathers SrcW x SrcH units of area in all.
  const std::uint64_t Area = std::uint64_t(fSrcW) * std::uint64_t(fSrcH);
  // The rounded quotient by a multiplication: the estimate is off by at most one, which the check mends, so the
  // result is the exact integer division's.
  const double Inverse = 1.0 / static_cast<double>(Area);
  for (std::size_t i = 0; i < fSum.size(); ++i) {
    const std::uint64_t V = fSum[i] + Area / 2;
    std::uint64_t Q = static_cast<std::uint64_t>(static_cast<double>(V) * Inverse);
    if (Q * Area > V)
      --Q;
    else if ((Q + 1) * Area <= V)
      ++Q;
    Out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, Q));
  }
}

}  // namespace twinlark::pictures
