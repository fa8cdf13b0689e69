// Prints the cards of a vCard file as libvformat reads them, one JSON object per card with its FN, EMAIL and TEL
// values: the tests' reader of .vcf files, independent of the program's own vCard code. Exit code 2 when the
// library cannot read the file.
#include <cstdio>

extern "C" {
#include <vf_iface.h>
}

namespace {

void PrintString(const char* S) {
  std::putchar('"');
  for (; S && *S; ++S) {
    if (*S == '"' || *S == '\\') std::putchar('\\');
    if (static_cast<unsigned char>(*S) < 0x20)
      std::printf("\\u%04x", static_cast<unsigned char>(*S));
    else
      std::putchar(*S);
  }
  std::putchar('"');
}

void PrintValues(VF_OBJECT_T* Card, const char* Name, const char* Key) {
  std::printf("\"%s\":[", Key);
  VF_PROP_T* P = nullptr;
  if (vf_get_property(&P, Card, VFGP_FIND, nullptr, Name, nullptr)) {
    bool First = true;
    do {
      if (!First) std::putchar(',');
      First = false;
      PrintString(vf_get_prop_value_string(P, 0));
    } while (vf_get_next_property(&P));
  }
  std::putchar(']');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  VF_OBJECT_T* Card = nullptr;
  if (!vf_read_file(&Card, argv[1])) return 2;
  std::putchar('[');
  bool First = true;
  do {
    if (!First) std::putchar(',');
    First = false;
    VF_PROP_T* P = nullptr;
    std::printf("{\"fn\":");
    PrintString(vf_get_property(&P, Card, VFGP_FIND, nullptr, "FN", nullptr) ? vf_get_prop_value_string(P, 0) : "");
    std::putchar(',');
    PrintValues(Card, "EMAIL", "emails");
    std::putchar(',');
    PrintValues(Card, "TEL", "tel");
    std::putchar('}');
  } while (vf_get_next_object(&Card));
  std::printf("]\n");
  return 0;
}
