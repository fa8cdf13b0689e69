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
  fLine.assign(static_cast<std::size_t>(fOutW) * 3, 0);
  fSum.assign(static_cast<std::size_t>(fOutW) * fOutH * 3, 0);
}

void TAreaReducer::AddPixels(int Y, int X0, int Step, int N, const std::uint8_t* Rgb) {
  if (Y < 0 || Y >= fSrcH || N <= 0 || Step <= 0) return;
  std::fill(fLine.begin(), fLine.end(), 0);
  const std::uint32_t Full = static_cast<std::uint32_t>(fOutW);
  for (int k = 0, x = X0; k < N && x < fSrcW; ++k, x += Step, Rgb += 3) {
    if (x < 0) continue;
    const std::size_t C = static_cast<std::size_t>(fColCell[x]) * 3;
    const std::uint32_t S = fColShare[x];
    fLine[C] += std::uint64_t(Rgb[0]) * S;
    fLine[C + 1] += std::uint64_t(Rgb[1]) * S;
    fLine[C + 2] += std::uint64_t(Rgb[2]) * S;
    if (S != Full) {
      const std::uint32_t R = Full - S;
      fLine[C + 3] += std::uint64_t(Rgb[0]) * R;
      fLine[C + 4] += std::uint64_t(Rgb[1]) * R;
      fLine[C + 5] += std::uint64_t(Rgb[2]) * R;
    }
  }
  const std::size_t Row = static_cast<std::size_t>(fRowCell[Y]);
  const std::uint64_t S = fRowShare[Y], R = std::uint64_t(fOutH) - S;
  const std::size_t W3 = static_cast<std::size_t>(fOutW) * 3;
  std::uint64_t* A = fSum.data() + Row * W3;
  for (std::size_t i = 0; i < W3; ++i) A[i] += fLine[i] * S;
  if (R) {
    std::uint64_t* B = A + W3;
    for (std::size_t i = 0; i < W3; ++i) B[i] += fLine[i] * R;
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
  for (std::size_t i = 0; i < fSum.size(); ++i)
    Out[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (fSum[i] + Area / 2) / Area));
}

}  // namespace twinlark::pictures
