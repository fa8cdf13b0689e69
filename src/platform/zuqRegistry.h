#pragma once
// A small key/value store standing in for the per-user and machine-wide registry. Keys are paths with "\"
// separators ("SOFTWARE\Twinlark\Queue"), compared case-insensitively; values are named strings (integers are
// stored as their decimal text).
// - Per user (HKCU): the file "Registry.ini" in the settings folder ($XDG_CONFIG_HOME/Twinlark/), one ini section
//   per key. Every change is a locked read-modify-write of that file, replaced atomically, so that several
//   running instances (the command-line queue) can share it.
// - Machine-wide (HKLM): read only, from "/etc/xdg/Twinlark/Registry.ini" in the same form, for example
//     [SOFTWARE\Twinlark]
//     DefaultLang=de
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class TZuqRegRoot : std::uint8_t { CurrentUser, LocalMachine };

class TZuqRegistry {
 public:
  explicit TZuqRegistry(TZuqRegRoot Root = TZuqRegRoot::CurrentUser);

  TZuqRegRoot Root() const { return fRoot; }
  // The key opened last, "" when none.
  const QString& CurrentKey() const { return fCurrentKey; }

  // Opens Key; with CanCreate a missing key is created (per-user store only). False when the key does not exist
  // and cannot be created, or the store cannot be written.
  bool OpenKey(const QString& Key, bool CanCreate);
  // Opens an existing key for reading.
  bool OpenKeyReadOnly(const QString& Key);
  void CloseKey();
  bool KeyExists(const QString& Key) const;
  // Removes Key with its sub-keys and values (per-user store only).
  bool DeleteKey(const QString& Key);

  // Values of the open key.
  bool ValueExists(const QString& Name) const;
  std::optional<QString> ReadString(const QString& Name) const;
  // The value as a decimal integer; nullopt when missing or not an integer.
  std::optional<std::int32_t> ReadInteger(const QString& Name) const;
  bool WriteString(const QString& Name, const QString& Value);
  bool WriteInteger(const QString& Name, std::int32_t Value);
  bool DeleteValue(const QString& Name);
  // Value names of the open key, in the order they were first written.
  QStringList GetValueNames() const;
  // Names of the direct sub-keys of the open key.
  QStringList GetKeyNames() const;

  // The store files (tests point them elsewhere).
  static QString UserStoreFileName();
  static QString MachineStoreFileName();
  static void SetMachineStoreFolder(const QString& Folder);

 private:
  QString StoreFile() const;

  TZuqRegRoot fRoot;
  QString fCurrentKey;
  bool fReadOnly = false;
};
