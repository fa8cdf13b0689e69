// twinlark-bench-workload: writes one of the benchmark's single-purpose workloads, each of which stresses one
// part of a duplicate finder:
//
//   million  1,000,000 files of 0-16 KiB in 8,125 folders (125 x 65): the walk, the item records and many
//            small reads
//   prefix   50,000 files of 64 KiB that all share their first 60 KiB: one huge same-size class that every
//            reader has to take apart past a long common prefix
//   big      16 files of 1 GiB: checksum and compare speed (four pairs of copies, four pairs that differ only
//            in their last byte)
//   deep     100,000 files in 500 chains of folders 100 deep: long paths
//   wide     200,000 files in one folder
//
// In every workload but "big" a quarter of the files are copies of other files of the workload (under other
// names and, where there are folders, other folders), and a few files differ from another only in their last
// byte. The same workload and seed always give the same tree. Files are written by 4 threads.
//
//   twinlark-bench-workload --workload NAME [--seed N] [--files N] --out DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::uint64_t Mix(std::uint64_t X) {
  X ^= X >> 31;
  X *= 0xBF58476D1CE4E5B9ull;
  X ^= X >> 27;
  X *= 0x94D049BB133111EBull;
  X ^= X >> 33;
  return X;
}

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t Seed) : s(Mix(Seed + 0x9E3779B97F4A7C15ull)) {}
  std::uint64_t next() { return s = Mix(s + 0x9E3779B97F4A7C15ull); }
  std::uint64_t below(std::uint64_t N) { return N ? next() % N : 0; }
};

struct FileSpec {
  std::string path;     // relative to the root
  std::int64_t size;
  std::uint64_t seed;   // content seed
  std::int64_t shared;  // the first `shared` bytes come from the workload's common seed
  std::int64_t flipAt;  // a byte changed here (-1: none)
};

// The bytes [Offset, Offset + Len) of a file: a pure function of the seeds and the offset, so copies are
// written without keeping anything.
void Fill(const FileSpec& F, std::uint64_t CommonSeed, std::int64_t Offset, char* Buf, std::size_t Len) {
  for (std::size_t I = 0; I < Len;) {
    const std::int64_t At = Offset + std::int64_t(I);
    const std::uint64_t Seed = At < F.shared ? CommonSeed : F.seed;
    const std::uint64_t X = Mix(Seed ^ (std::uint64_t(At / 8) * 0xD1B54A32D192ED03ull));
    for (std::size_t B = std::size_t(At % 8); B < 8 && I < Len; ++B, ++I) Buf[I] = char(X >> (8 * B));
  }
  if (F.flipAt >= Offset && F.flipAt < Offset + std::int64_t(Len)) Buf[F.flipAt - Offset] ^= 0x5A;
}

bool Write(const fs::path& Root, const FileSpec& F, std::uint64_t CommonSeed, std::vector<char>& Buf) {
  const fs::path P = Root / F.path;
  const int Fd = ::open(P.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", P.c_str(), std::strerror(errno));
    return false;
  }
  bool Ok = true;
  for (std::int64_t Off = 0; Off < F.size && Ok;) {
    const std::size_t Len = std::size_t(std::min<std::int64_t>(std::int64_t(Buf.size()), F.size - Off));
    Fill(F, CommonSeed, Off, Buf.data(), Len);
    for (std::size_t Done = 0; Done < Len;) {
      const ssize_t W = ::write(Fd, Buf.data() + Done, Len - Done);
      if (W < 0 && errno == EINTR) continue;
      if (W < 0) {
        std::fprintf(stderr, "write %s: %s\n", P.c_str(), std::strerror(errno));
        Ok = false;
        break;
      }
      Done += std::size_t(W);
    }
    Off += std::int64_t(Len);
  }
  ::close(Fd);
  return Ok;
}

std::string FileName(Rng& R, std::uint64_t Index) {
  static const char* Ext[] = {".txt", ".jpg", ".c", ".json", ".dat", ".png", ".md", ".bin"};
  static const char* Syl[] = {"ka", "ro", "mi", "te", "lo", "san", "vi", "dor", "el", "qu", "ba", "ne"};
  std::string N;
  for (int K = 1 + int(R.below(3)); K > 0; --K) N += Syl[R.below(12)];
  return N + "_" + std::to_string(Index) + Ext[R.below(8)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string Workload, Out;
  std::uint64_t Seed = 1;
  long long Files = -1;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "--workload" && I + 1 < argc) Workload = argv[++I];
    else if (A == "--seed" && I + 1 < argc) Seed = std::strtoull(argv[++I], nullptr, 10);
    else if (A == "--files" && I + 1 < argc) Files = std::strtoll(argv[++I], nullptr, 10);
    else if (A == "--out" && I + 1 < argc) Out = argv[++I];
    else {
      std::fprintf(stderr, "usage: %s --workload million|prefix|big|deep|wide [--seed N] [--files N] --out DIR\n",
                   argv[0]);
      return A == "--help" ? 0 : 2;
    }
  }
  if (Out.empty() || Workload.empty()) {
    std::fprintf(stderr, "--workload and --out are required\n");
    return 2;
  }
  const fs::path Root(Out);
  std::error_code Ec;
  if (fs::exists(Root, Ec) && !fs::is_empty(Root, Ec)) {
    std::fprintf(stderr, "%s exists and is not empty\n", Out.c_str());
    return 2;
  }

  Rng R(Seed);
  std::vector<std::string> Folders;
  std::int64_t MinSize = 0, MaxSize = 16384, Shared = 0;
  if (Workload == "million") {
    if (Files < 0) Files = 1000000;
    for (int A = 0; A < 125; ++A)
      for (int B = 0; B < 65; ++B) Folders.push_back("set" + std::to_string(A) + "/album" + std::to_string(B));
  } else if (Workload == "prefix") {
    if (Files < 0) Files = 50000;
    MinSize = MaxSize = 65536;
    Shared = 61440;
    for (int A = 0; A < 50; ++A) Folders.push_back("part" + std::to_string(A));
  } else if (Workload == "big") {
    Files = 16;
    MinSize = MaxSize = 1ll << 30;
    Folders = {"a", "b"};
  } else if (Workload == "deep") {
    if (Files < 0) Files = 100000;
    for (int C = 0; C < 500; ++C) {
      std::string P = "chain" + std::to_string(C);
      for (int D = 0; D < 100; ++D) {
        Folders.push_back(P);
        P += "/level" + std::to_string(D);
      }
    }
  } else if (Workload == "wide") {
    if (Files < 0) Files = 200000;
    Folders = {"wide"};
  } else {
    std::fprintf(stderr, "unknown workload %s\n", Workload.c_str());
    return 2;
  }
  for (const auto& F : Folders) fs::create_directories(Root / F);

  const std::uint64_t CommonSeed = R.next();
  std::vector<FileSpec> Specs;
  Specs.reserve(std::size_t(Files));
  if (Workload == "big") {
    for (int K = 0; K < 8; ++K) {
      const std::uint64_t S = R.next();
      Specs.push_back({"a/original" + std::to_string(K) + ".iso", MinSize, S, 0, -1});
      // Pairs 0-3 are copies; pairs 4-7 differ in the last byte only.
      Specs.push_back({"b/copy" + std::to_string(K) + ".iso", MinSize, S, 0, K < 4 ? -1 : MinSize - 1});
    }
  } else {
    const std::int64_t Originals = Files - Files / 4;
    for (std::int64_t K = 0; K < Files; ++K) {
      const std::string Dir = Folders[R.below(Folders.size())];
      if (K < Originals) {
        const std::int64_t Size = MinSize + std::int64_t(R.below(std::uint64_t(MaxSize - MinSize + 1)));
        Specs.push_back({Dir + "/" + FileName(R, std::uint64_t(K)), Size, R.next(), Shared, -1});
      } else {
        FileSpec D = Specs[R.below(std::uint64_t(Originals))];
        D.path = Dir + "/" + FileName(R, std::uint64_t(K));
        // One copy in 50 differs in its last byte: the same size and nearly the same bytes, yet no duplicate.
        if (R.below(50) == 0 && D.size > 0) D.flipAt = D.size - 1;
        Specs.push_back(D);
      }
    }
  }

  std::atomic<std::size_t> Next{0};
  std::atomic<bool> Failed{false};
  std::atomic<std::int64_t> Bytes{0};
  const auto Body = [&]() {
    std::vector<char> Buf(1 << 20);
    for (;;) {
      const std::size_t K = Next.fetch_add(1);
      if (K >= Specs.size() || Failed) return;
      if (!Write(Root, Specs[K], CommonSeed, Buf)) Failed = true;
      Bytes += Specs[K].size;
    }
  };
  std::vector<std::thread> Pool;
  for (int T = 0; T < 4; ++T) Pool.emplace_back(Body);
  for (auto& T : Pool) T.join();
  if (Failed) return 1;
  std::printf("{\"workload\": \"%s\", \"seed\": %llu, \"files\": %zu, \"folders\": %zu, \"bytes\": %lld}\n",
              Workload.c_str(), (unsigned long long)Seed, Specs.size(), Folders.size(), (long long)Bytes.load());
  return 0;
}
