#pragma once
// The one reduction every picture format goes through: each pixel of the stored picture is spread over the cells of
// the small picture it covers, by the area it covers of each (an exact box filter in integers). The rows may come in
// any order and a row in pieces (an interlaced PNG's passes, a TIFF's tiles): the same pixels give the same small
// picture, whatever the container, and only the small picture and one row are held, never the stored picture.
#include <cstdint>
#include <vector>

namespace twinlark::pictures {

class TAreaReducer {
 public:
  // The stored picture of SrcW x SrcH pixels onto OutW x OutH cells (neither larger than the stored side).
  TAreaReducer(int SrcW, int SrcH, int OutW, int OutH);
  // The small size for a stored one: its longer side at most Side, the shape kept.
  static void SizeFor(int SrcW, int SrcH, int Side, int& OutW, int& OutH);

  // N pixels of row Y (red, green, blue each), at columns X0, X0 + Step, ...
  void AddPixels(int Y, int X0, int Step, int N, const std::uint8_t* Rgb);
  void AddRow(int Y, const std::uint8_t* Rgb) { AddPixels(Y, 0, 1, fSrcW, Rgb); }

  int Width() const { return fOutW; }
  int Height() const { return fOutH; }
  // The small picture, red, green and blue of each cell, row after row.
  std::vector<std::uint8_t> Result() const;
  // The same into Out (Width() x Height() x 3 bytes).
  void ResultInto(std::uint8_t* Out) const;

 private:
  int fSrcW, fSrcH, fOutW, fOutH;
  // For each stored column and row: the first cell it falls in and its share of that cell (the rest, up to the
  // cell count of the other side, goes to the next cell).
  std::vector<std::int32_t> fColCell, fRowCell;
  std::vector<std::uint32_t> fColShare, fRowShare;
  std::vector<std::uint64_t> fLine;  // one row reduced across, OutW x 3 and one cell more
  std::vector<std::uint64_t> fSum;   // OutW x OutH x 3
};

}  // namespace twinlark::pictures
