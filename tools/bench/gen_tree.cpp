// twinlark-bench-tree: writes a seeded, realistic file tree for the duplicate-finder benchmark.
//
// The same preset and seed always give the same tree (names, sizes, contents, links). The tree holds
// source-like small files, photo-like files of 0.1-6 MiB, a few files of 20-200 MiB, empty files, deep and wide
// folders, names with spaces and non-ASCII letters, 20-30% duplicates under other names and folders, and the
// hard cases of duplicate finding: same size with different content, the same first 64 KiB with a different
// tail, files that differ only in their last byte or right at the short-checksum boundary, symbolic links to
// files and folders (one of them a loop) and hard links.
//
//   twinlark-bench-tree --preset small|large|tiny [--seed N] --out DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) { next(); }
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
  double unit() { return double(next() >> 11) / double(1ull << 53); }
  // Log-uniform integer in [lo, hi].
  std::int64_t logUniform(std::int64_t lo, std::int64_t hi) {
    const double a = std::log(double(lo)), b = std::log(double(hi));
    return std::int64_t(std::exp(a + (b - a) * unit()));
  }
};

struct Preset {
  int sourceFiles, photoFiles, bigFiles, emptyFiles;
  std::int64_t sourceMax, bigMin, bigMax;
  int hardScale;
  int wideFolderFiles;
  double dupFraction;
};

enum class Kind { Source, Photo, Big, Empty };

struct FileSpec {
  Kind kind;
  std::int64_t size;
  std::uint64_t seed;  // content seed
  std::string path;    // relative to the tree root
  // Optional modification: flip the byte at this offset (for near-duplicates); -1 = none.
  std::int64_t flipAt = -1;
};

const char* kSyllables[] = {"ka", "ro", "mi", "te", "lo", "san", "vi", "dor", "el", "qu", "ba", "ne", "tor", "is",
                            "pha", "gen", "ul", "mar", "co", "den", "fy", "ra", "sto", "ix"};
const char* kAccents[] = {"é", "ü", "ß", "ø", "ñ", "日本", "Ωmega", "ç", "Ä", "ł"};
const char* kSourceExt[] = {".c", ".h", ".cpp", ".py", ".txt", ".md", ".json", ".js", ".html", ".css"};
const char* kPhotoExt[] = {".jpg", ".jpeg", ".png", ".heic"};
const char* kBigExt[] = {".mp4", ".iso", ".zip", ".mkv"};

std::string Word(Rng& r) {
  std::string w;
  const int n = 1 + int(r.below(3));
  for (int i = 0; i < n; ++i) w += kSyllables[r.below(sizeof kSyllables / sizeof *kSyllables)];
  return w;
}

std::string Name(Rng& r) {
  std::string n = Word(r);
  const auto roll = r.below(100);
  if (roll < 12) n += " " + Word(r);                                      // spaces
  else if (roll < 18) n += kAccents[r.below(sizeof kAccents / sizeof *kAccents)];  // non-ASCII
  else if (roll < 40) n += "_" + std::to_string(r.below(1000));
  return n;
}

// Fills Buf with the content bytes [Offset, Offset + Len) of a file of the given kind and seed. Content is a
// pure function of (kind, seed, offset), so copies and near-copies are written without keeping data around.
void Fill(Kind K, std::uint64_t Seed, std::int64_t Offset, char* Buf, std::size_t Len) {
  // 8-byte blocks from a counter-based mix; text-like files map bytes to letters.
  for (std::size_t i = 0; i < Len;) {
    const std::uint64_t block = std::uint64_t(Offset + std::int64_t(i)) / 8;
    std::uint64_t x = (Seed ^ 0xD1B54A32D192ED03ull) + block * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 33;
    std::size_t start = std::size_t((Offset + std::int64_t(i)) % 8);
    for (std::size_t b = start; b < 8 && i < Len; ++b, ++i) {
      unsigned char c = (unsigned char)(x >> (8 * b));
      if (K == Kind::Source) c = (c % 23 == 0) ? '\n' : (c % 7 == 0 ? ' ' : char('a' + c % 26));
      Buf[i] = char(c);
    }
  }
  if (K == Kind::Photo && Offset < 4) {  // a JPEG-like signature, as photos share
    static const unsigned char sig[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    for (std::int64_t o = Offset; o < 4 && o - Offset < std::int64_t(Len); ++o) Buf[o - Offset] = char(sig[o]);
  }
}

bool WriteFile(const fs::path& Root, const FileSpec& F) {
  const fs::path p = Root / F.path;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", p.c_str(), std::strerror(errno));
    return false;
  }
  static std::vector<char> buf(1 << 20);
  for (std::int64_t off = 0; off < F.size;) {
    const std::size_t len = std::size_t(std::min<std::int64_t>(std::int64_t(buf.size()), F.size - off));
    Fill(F.kind, F.seed, off, buf.data(), len);
    if (F.flipAt >= off && F.flipAt < off + std::int64_t(len)) buf[std::size_t(F.flipAt - off)] ^= 0x5A;
    for (std::size_t done = 0; done < len;) {
      const ssize_t w = ::write(fd, buf.data() + done, len - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "write %s: %s\n", p.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
      }
      done += std::size_t(w);
    }
    off += std::int64_t(len);
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string preset = "small", out;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--preset" && i + 1 < argc) preset = argv[++i];
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s --preset tiny|small|large [--seed N] --out DIR\n", argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "--out DIR is required\n");
    return 2;
  }
  Preset P;
  if (preset == "tiny") P = {1400, 30, 1, 20, 48 * 1024, 2 << 20, 8 << 20, 1, 300, 0.25};
  else if (preset == "small") P = {14300, 350, 3, 150, 64 * 1024, 20ll << 20, 80ll << 20, 1, 2000, 0.25};
  else if (preset == "large") P = {147000, 1000, 6, 1200, 48 * 1024, 20ll << 20, 200ll << 20, 4, 4000, 0.25};
  else {
    std::fprintf(stderr, "unknown preset %s\n", preset.c_str());
    return 2;
  }

  Rng r(seed);
  const fs::path root(out);
  std::error_code ec;
  if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
    std::fprintf(stderr, "%s exists and is not empty\n", out.c_str());
    return 2;
  }
  fs::create_directories(root);

  // Folders: a random tree with some deep chains and one wide folder.
  const int originals = P.sourceFiles + P.photoFiles + P.bigFiles + P.emptyFiles;
  const int folderCount = std::max(20, originals / 18);
  std::vector<std::string> folders{""};
  std::vector<int> depth{0};
  std::set<std::string> used;
  for (int i = 1; i < folderCount; ++i) {
    int parent = int(r.below(folders.size()));
    if (i % 97 == 0) parent = int(folders.size()) - 1;  // extend the newest folder: deep chains
    if (depth[parent] >= 16) parent = 0;
    std::string name = Name(r);
    std::string rel = folders[parent].empty() ? name : folders[parent] + "/" + name;
    while (!used.insert(rel).second) rel += "_" + std::to_string(r.below(100000));
    folders.push_back(rel);
    depth.push_back(depth[parent] + 1);
  }
  const int wide = int(folders.size());
  folders.push_back("wide folder");
  depth.push_back(1);
  for (const auto& f : folders)
    if (!f.empty()) fs::create_directories(root / f);

  std::set<std::string> names;
  auto placeIn = [&](int folder, const std::string& ext) {
    std::string base = Name(r);
    std::string rel = (folders[folder].empty() ? "" : folders[folder] + "/") + base + ext;
    for (int n = 2; !names.insert(rel).second; ++n)
      rel = (folders[folder].empty() ? "" : folders[folder] + "/") + base + " (" + std::to_string(n) + ")" + ext;
    return rel;
  };
  auto randomFolder = [&]() {
    return r.below(100) < 10 ? wide : int(r.below(folders.size() - 1));
  };
  auto pick = [&](const char* const* list, std::size_t n) { return std::string(list[r.below(n)]); };

  std::vector<FileSpec> files;
  for (int i = 0; i < P.sourceFiles; ++i)
    files.push_back({Kind::Source, r.logUniform(100, P.sourceMax), r.next(), placeIn(randomFolder(), pick(kSourceExt, 10))});
  for (int i = 0; i < P.photoFiles; ++i)
    files.push_back({Kind::Photo, r.logUniform(100 * 1024, 6 << 20), r.next(), placeIn(randomFolder(), pick(kPhotoExt, 4))});
  for (int i = 0; i < P.bigFiles; ++i)
    files.push_back({Kind::Big, r.logUniform(P.bigMin, P.bigMax), r.next(), placeIn(int(r.below(folders.size())), pick(kBigExt, 4))});
  for (int i = 0; i < P.emptyFiles; ++i)
    files.push_back({Kind::Empty, 0, 0, placeIn(randomFolder(), pick(kSourceExt, 10))});

  // Duplicates under other names and folders; every big file but one and a share of photos get a copy.
  const std::size_t origCount = files.size();
  const int dupCount = int(double(origCount) * P.dupFraction / (1.0 - P.dupFraction));
  for (int i = 0; i < dupCount; ++i) {
    std::size_t src = r.below(origCount);
    if (i < P.bigFiles - 1) src = std::size_t(P.sourceFiles + P.photoFiles + i);
    FileSpec d = files[src];
    const auto slash = d.path.rfind('/');
    const std::string ext = d.path.substr(d.path.rfind('.'));
    d.path = r.below(3) == 0 && slash != std::string::npos
                 ? placeIn(int(r.below(folders.size())), ext)  // other folder, other name
                 : placeIn(randomFolder(), ext);
    files.push_back(d);
  }

  // The hard cases.
  for (int k = 0; k < 40 * P.hardScale; ++k) {  // same size, different content
    const std::int64_t size = r.logUniform(1024, 200 * 1024);
    files.push_back({Kind::Photo, size, r.next(), placeIn(randomFolder(), ".bin")});
    files.push_back({Kind::Photo, size, r.next(), placeIn(randomFolder(), ".bin")});
  }
  for (int k = 0; k < 20 * P.hardScale; ++k) {  // same first 64 KiB, different tail
    const std::int64_t size = 65536 + r.logUniform(1, 512 * 1024);
    const std::uint64_t s = r.next();
    files.push_back({Kind::Photo, size, s, placeIn(randomFolder(), ".raw")});
    FileSpec t{Kind::Photo, size, s, placeIn(randomFolder(), ".raw")};
    t.flipAt = 65536 + std::int64_t(r.below(std::uint64_t(size - 65536)));
    files.push_back(t);
  }
  for (int k = 0; k < 20 * P.hardScale; ++k) {  // differ only in the last byte
    const std::int64_t size = r.logUniform(1024, 2 << 20);
    const std::uint64_t s = r.next();
    files.push_back({Kind::Photo, size, s, placeIn(randomFolder(), ".dat")});
    FileSpec t{Kind::Photo, size, s, placeIn(randomFolder(), ".dat")};
    t.flipAt = size - 1;
    files.push_back(t);
  }
  for (int k = 0; k < 5 * P.hardScale; ++k) {  // differ right after / right at the short-checksum boundary
    const std::uint64_t s = r.next();
    for (const std::int64_t at : {std::int64_t(65520), std::int64_t(65521)}) {
      const std::int64_t size = 65521 + 4096;
      files.push_back({Kind::Photo, size, s ^ std::uint64_t(at), placeIn(randomFolder(), ".cut")});
      FileSpec t{Kind::Photo, size, s ^ std::uint64_t(at), placeIn(randomFolder(), ".cut")};
      t.flipAt = at;
      files.push_back(t);
    }
  }

  std::int64_t bytes = 0;
  for (const auto& f : files) {
    if (!WriteFile(root, f)) return 1;
    bytes += f.size;
  }

  // Hard links and symbolic links (to files, to folders, and one loop back to an ancestor).
  int hard = 0, soft = 0;
  for (int k = 0; k < 20 * P.hardScale; ++k) {
    const auto& src = files[r.below(P.sourceFiles)];
    const std::string rel = placeIn(randomFolder(), ".hardlink");
    if (::link((root / src.path).c_str(), (root / rel).c_str()) == 0) ++hard;
  }
  for (int k = 0; k < 20 * P.hardScale; ++k) {
    const auto& src = files[r.below(origCount)];
    const std::string rel = placeIn(randomFolder(), ".symlink");
    if (::symlink((root / src.path).c_str(), (root / rel).c_str()) == 0) ++soft;
  }
  for (int k = 0; k < 5 * P.hardScale; ++k) {
    const std::string target = folders[1 + r.below(folders.size() - 1)];
    const std::string rel = placeIn(randomFolder(), " dirlink");
    if (::symlink((root / target).c_str(), (root / rel).c_str()) == 0) ++soft;
  }
  {
    // A loop: a deep folder links back to the tree's root.
    const int deepest = int(std::max_element(depth.begin(), depth.end()) - depth.begin());
    const std::string rel = (folders[deepest].empty() ? "" : folders[deepest] + "/") + "loop to root";
    if (::symlink(root.c_str(), (root / rel).c_str()) == 0) ++soft;
  }

  std::printf("{\"preset\": \"%s\", \"seed\": %llu, \"files\": %zu, \"folders\": %zu, \"bytes\": %lld, "
              "\"hard_links\": %d, \"symlinks\": %d}\n",
              preset.c_str(), (unsigned long long)seed, files.size(), folders.size(), (long long)bytes, hard, soft);
  return 0;
}
