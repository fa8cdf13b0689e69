// twinlark-tags: prints what the audio tag readers find in each file, one JSON object per line. A developer
// tool for tests and checks of the music-tag comparison.
#include "engine/tags/zuqAudioTag.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>

namespace {

const char* const kUsage =
    "usage: twinlark-tags [--tags LIST] FILE...\n"
    "Prints one JSON object per file: path, format, valid, title, artist, album, track, year, genre,\n"
    "duration, bitrate, key_strict and key (the music-tag key built strictly and not strictly).\n"
    "  --tags LIST  comma-separated tags that make up the key, from: title, artist, album, track, year,\n"
    "               genre, duration, bitrate (default: title,artist, as the settings' default).\n"
    "  --help       shows this text.\n";

bool parseTags(const QString& list, TMusicTagsOptions& options) {
  static const struct {
    const char* name;
    TMusicTagsOption member;
  } kTags[] = {{"title", mtTitle}, {"artist", mtArtist}, {"album", mtAlbum},       {"track", mtTrack},
               {"year", mtYear},   {"genre", mtGenre},   {"duration", mtDuration}, {"bitrate", mtBitRate}};
  options = TMusicTagsOptions();
  for (const QString& part : list.split(u',', Qt::SkipEmptyParts)) {
    bool known = false;
    for (const auto& t : kTags) {
      if (part.trimmed().compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) {
        options.Include(t.member);
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

QString valueOf(const QStringList& lines, const QString& name) {
  const QString prefix = name + u'=';
  for (const QString& l : lines)
    if (l.startsWith(prefix)) return l.mid(prefix.size());
  return {};
}

// A JSON line a terminal may show as it stands: the writer escapes C0 controls only, so DEL and the C1 range
// U+0080 to U+009F (which a terminal reads as escape sequences that recolour it or set its title) are written as
// \u escapes too. Both only occur inside strings, where the escape reads back as the same character.
QByteArray terminalSafe(const QByteArray& json) {
  QByteArray out;
  out.reserve(json.size());
  for (qsizetype k = 0; k < json.size(); ++k) {
    const auto b = static_cast<unsigned char>(json[k]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = b == 0xC2 && k + 1 < json.size() && static_cast<unsigned char>(json[k + 1]) >= 0x80 &&
                    static_cast<unsigned char>(json[k + 1]) <= 0x9F;
    if (c1 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c1 ? static_cast<unsigned char>(json[++k]) : b);
      out += buf;
    } else {
      out += char(b);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TMusicTagsOptions options;
  options.Include(mtTitle);
  options.Include(mtArtist);
  QStringList files;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == QLatin1String("--tags")) {
      if (i + 1 >= args.size() || !parseTags(args.at(i + 1), options)) {
        std::fputs("twinlark-tags: --tags needs a list of known tag names\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
      }
      ++i;
      continue;
    }
    files << a;
  }
  if (files.isEmpty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const QString& f : files) {
    QJsonObject o;
    o[QStringLiteral("path")] = f;
    const auto parser = TAudioParserClass::Recognize(f);
    o[QStringLiteral("format")] = parser ? parser->FormatName() : QString();
    o[QStringLiteral("valid")] = bool(parser);
    QStringList lines;
    QString keyStrict, key;
    BuildMusicTagKey(f, nullptr, true, keyStrict, options);
    BuildMusicTagKey(f, &lines, false, key, options);
    static const char* const kFields[8][2] = {{"title", "Title"}, {"artist", "Artist"}, {"album", "Album"},
                                              {"track", "Track"}, {"year", "Year"},     {"genre", "Genre"},
                                              {"duration", "Duration"}, {"bitrate", "BitRate"}};
    for (const auto& fld : kFields) o[QLatin1String(fld[0])] = valueOf(lines, QLatin1String(fld[1]));
    o[QStringLiteral("key_strict")] = keyStrict;
    o[QStringLiteral("key")] = key;
    std::fputs(terminalSafe(QJsonDocument(o).toJson(QJsonDocument::Compact)).constData(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
