/*
 * Builds fake Windows Media Player and iTunes automation objects over one FakeMediaState guarded
 * by its Lock. Every object holds the state by shared_ptr and reads it on each call, so objects
 * handed out earlier see later script changes. The FakeMediaLibrary constructor installs lambdas
 * that create these objects and bump creation, quit and registry counters. The destructor opens
 * the gate and uninstalls them. Library listings (getAll, and Count on the library track list)
 * block while the gate is closed, which lets a test hold a reader thread in mid-scan.
 */
#include "support/FakeMediaLibrary.h"

#include <algorithm>
#include <stdexcept>

namespace twinlark::test {

namespace {

using StatePtr = std::shared_ptr<FakeMediaState>;

void WaitGate(FakeMediaState& S, std::unique_lock<std::mutex>& Lock) {
  // wait releases Lock while blocked and retakes it before returning, so script helpers can run
  // meanwhile and openGate's notify can wake the waiter. The predicate guards against spurious
  // wake-ups.
  S.GateCv.wait(Lock, [&] { return !S.GateClosed; });
}

// --- Windows Media Player

class FMedia : public IWMPMedia {
 public:
  explicit FMedia(QString Url) : fUrl(std::move(Url)) {}
  // Returns the address given at creation and does not follow later changes to the state.
  QString sourceURL() override { return fUrl; }

 private:
  QString fUrl;
};

class FPlaylist : public IWMPPlaylist {
 public:
  // Refers to its playlist by position in WmpPlaylists and reads the current contents on every
  // call.
  FPlaylist(StatePtr S, int Index) : fS(std::move(S)), fIndex(Index) {}
  QString name() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return fS->WmpPlaylists[static_cast<std::size_t>(fIndex)].first;
  }
  int count() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return static_cast<int>(fS->WmpPlaylists[static_cast<std::size_t>(fIndex)].second.size());
  }
  IWMPMediaPtr item(int I) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return std::make_shared<FMedia>(fS->WmpPlaylists[static_cast<std::size_t>(fIndex)].second.at(I));
  }
  void removeItem(const IWMPMediaPtr& Item) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    auto& list = fS->WmpPlaylists[static_cast<std::size_t>(fIndex)].second;
    // Removes the last occurrence of the item's address. An address not in the playlist leaves it
    // unchanged.
    int at = static_cast<int>(list.lastIndexOf(Item->sourceURL()));
    if (at >= 0) list.removeAt(at);
  }
  void appendItem(const IWMPMediaPtr& Item) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    fS->WmpPlaylists[static_cast<std::size_t>(fIndex)].second << Item->sourceURL();
  }

 private:
  StatePtr fS;
  int fIndex;
};

class FPlaylistArray : public IWMPPlaylistArray {
 public:
  explicit FPlaylistArray(StatePtr S) : fS(std::move(S)) {}
  int count() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return static_cast<int>(fS->WmpPlaylists.size());
  }
  // Neither a lock nor a bounds check happens here; the index is only used when the playlist is
  // read.
  IWMPPlaylistPtr item(int I) override { return std::make_shared<FPlaylist>(fS, I); }

 private:
  StatePtr fS;
};

class FCollection : public IWMPMediaCollection {
 public:
  explicit FCollection(StatePtr S) : fS(std::move(S)) {}
  std::vector<IWMPMediaPtr> getByAttribute(const QString& Name, const QString& Value) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    std::vector<IWMPMediaPtr> r;
    // Only the "SourceURL" attribute is looked up, and any other name gives an empty list. Each
    // equal address gives one result, so an address added twice gives two.
    if (Name != "SourceURL") return r;
    for (const QString& m : fS->WmpMedia)
      if (m == Value) r.push_back(std::make_shared<FMedia>(m));
    return r;
  }
  std::vector<IWMPMediaPtr> getAll() override {
    std::unique_lock<std::mutex> l(fS->Lock);
    // Blocks while the gate is closed, before taking the snapshot, so media added in the meantime
    // are included.
    WaitGate(*fS, l);
    std::vector<IWMPMediaPtr> r;
    for (const QString& m : fS->WmpMedia) r.push_back(std::make_shared<FMedia>(m));
    return r;
  }
  IWMPMediaPtr add(const QString& Url) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    // WmpAddFailures counts down. With 2, the first two adds throw and leave WmpMedia unchanged,
    // and the third add succeeds.
    if (fS->WmpAddFailures > 0) {
      --fS->WmpAddFailures;
      throw std::runtime_error("library busy");
    }
    fS->WmpMedia << Url;
    return std::make_shared<FMedia>(Url);
  }
  void remove(const IWMPMediaPtr& Item, bool) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    // Removes only the first matching address.
    fS->WmpMedia.removeOne(Item->sourceURL());
  }

 private:
  StatePtr fS;
};

class FPlayer : public IWMPPlayer4 {
 public:
  explicit FPlayer(StatePtr S) : fS(std::move(S)) {}
  // Each call returns a new view over the same state.
  IWMPMediaCollectionPtr mediaCollection() override { return std::make_shared<FCollection>(fS); }
  IWMPPlaylistArrayPtr getAllPlaylists() override { return std::make_shared<FPlaylistArray>(fS); }
  void close() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    ++fS->WmpClosed;
  }

 private:
  StatePtr fS;
};

// --- iTunes

class FTrack : public IITTrack {
 public:
  FTrack(StatePtr S, FakeTrackPtr T) : fS(std::move(S)), fT(std::move(T)) {}
  // Kind is read without the lock.
  int Kind() override { return fT->Kind; }
  QString Location() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return fT->Location;
  }
  void SetLocation(const QString& V) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    fT->Location = V;
  }
  QStringList PlaylistNames() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    QStringList r;
    for (auto& [name, tracks] : fS->ITunesPlaylists)
      if (std::find(tracks.begin(), tracks.end(), fT) != tracks.end()) r << name;
    return r;
  }
  void Delete() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    // The throw comes before any change, so a refused delete leaves the track in the library and
    // in its playlists.
    if (fS->FailTrackDelete) throw std::runtime_error("track is locked");
    fT->Deleted = true;
    auto& t = fS->Tracks;
    t.erase(std::remove(t.begin(), t.end(), fT), t.end());
    // The track leaves the library list and every playlist, so iTunesLocations stops listing it.
    // Holders of its FakeTrackPtr still see it, with Deleted set.
    for (auto& [name, tracks] : fS->ITunesPlaylists) tracks.erase(std::remove(tracks.begin(), tracks.end(), fT), tracks.end());
  }
  FakeTrackPtr fake() const { return fT; }

 private:
  StatePtr fS;
  FakeTrackPtr fT;
};

class FTrackList : public IITTrackCollection {
 public:
  // T is a copy of the track list made by the caller. Gate makes Count wait for an open gate.
  FTrackList(StatePtr S, std::vector<FakeTrackPtr> T, bool Gate) : fS(std::move(S)), fT(std::move(T)), fGate(Gate) {}
  int Count() override {
    if (fGate) {
      std::unique_lock<std::mutex> l(fS->Lock);
      // Only Count waits. The lock is released when the block ends, before the size is read from
      // the private copy.
      WaitGate(*fS, l);
    }
    return static_cast<int>(fT.size());
  }
  // Indexes are 1-based, so Item(1) is the first track. Out of range throws std::out_of_range from
  // at().
  IITTrackPtr Item(int I) override { return std::make_shared<FTrack>(fS, fT.at(static_cast<std::size_t>(I - 1))); }

 private:
  StatePtr fS;
  std::vector<FakeTrackPtr> fT;
  bool fGate;
};

class FStatus : public IITOperationStatus {
 public:
  FStatus(StatePtr S, FakeTrackPtr T) : fS(std::move(S)), fT(std::move(T)) {}
  // Post-decrement from 2: the first two polls return true and every later one returns false.
  bool InProgress() override { return fPolls-- > 0; }
  IITTrackCollectionPtr Tracks() override {
    // The result holds only the added track and does not wait on the gate.
    return std::make_shared<FTrackList>(fS, std::vector<FakeTrackPtr>{fT}, false);
  }

 private:
  StatePtr fS;
  FakeTrackPtr fT;
  int fPolls = 2;
};

class FUserPlaylist : public IITUserPlaylist {
 public:
  FUserPlaylist(StatePtr S, int Index) : fS(std::move(S)), fIndex(Index) {}
  void AddTrack(const IITTrackPtr& Track) override {
    // Only tracks from these fakes can be added, and the cast happens before the lock is taken. A
    // track already in the playlist is appended again.
    auto* t = dynamic_cast<FTrack*>(Track.get());
    if (!t) throw std::runtime_error("foreign track");
    std::lock_guard<std::mutex> l(fS->Lock);
    fS->ITunesPlaylists[static_cast<std::size_t>(fIndex)].second.push_back(t->fake());
  }

 private:
  StatePtr fS;
  int fIndex;
};

class FPlaylists : public IITPlaylistCollection {
 public:
  explicit FPlaylists(StatePtr S) : fS(std::move(S)) {}
  IITUserPlaylistPtr ItemByName(const QString& Name) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    for (std::size_t i = 0; i < fS->ITunesPlaylists.size(); ++i)
      if (fS->ITunesPlaylists[i].first == Name) return std::make_shared<FUserPlaylist>(fS, static_cast<int>(i));
    return nullptr;
  }

 private:
  StatePtr fS;
};

class FLibrary : public IITLibraryPlaylist {
 public:
  explicit FLibrary(StatePtr S) : fS(std::move(S)) {}
  IITTrackCollectionPtr Tracks() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    // Copies the current track pointers under the lock, so tracks added or deleted later do not
    // change this collection. Its Count waits on the gate.
    return std::make_shared<FTrackList>(fS, fS->Tracks, true);
  }
  IITOperationStatusPtr AddFile(const QString& FileName) override {
    std::lock_guard<std::mutex> l(fS->Lock);
    // The new track joins the library only and keeps the default kind.
    auto t = std::make_shared<FakeTrack>();
    t->Location = FileName;
    fS->Tracks.push_back(t);
    return std::make_shared<FStatus>(fS, t);
  }

 private:
  StatePtr fS;
};

class FITunes : public IiTunes {
 public:
  explicit FITunes(StatePtr S) : fS(std::move(S)) {}
  IITLibraryPlaylistPtr LibraryPlaylist() override { return std::make_shared<FLibrary>(fS); }
  IITPlaylistCollectionPtr LibrarySourcePlaylists() override { return std::make_shared<FPlaylists>(fS); }
  void MinimizeBrowserWindow() override {}
  QString Version() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    return fS->ITunesVersion;
  }
  void Quit() override {
    std::lock_guard<std::mutex> l(fS->Lock);
    ++fS->ITunesQuit;
    // After Quit, GetRunningITunes throws until CreateITunes runs again.
    fS->ITunesRunning = false;
  }

 private:
  StatePtr fS;
};

}  // namespace

FakeMediaLibrary::FakeMediaLibrary() : fState(std::make_shared<FakeMediaState>()) {
  StatePtr s = fState;
  auto a = std::make_shared<TMediaAutomation>();
  // Every lambda captures the state by shared_ptr, so the installed automation and the objects it
  // creates keep the state alive after this FakeMediaLibrary is gone.
  a->CreateWMPlayer = [s]() -> IWMPPlayer4Ptr {
    std::lock_guard<std::mutex> l(s->Lock);
    if (!s->WmpAvailable) throw EMediaLibUnavailable("no player");
    ++s->WmpCreated;
    return std::make_shared<FPlayer>(s);
  };
  a->WMPWindowExists = [s] {
    std::lock_guard<std::mutex> l(s->Lock);
    return s->WmpWindowOpen;
  };
  a->CloseWMPWindow = [s] {
    std::lock_guard<std::mutex> l(s->Lock);
    // With WmpWindowClosesOnRequest false the window stays open, so WMPWindowExists keeps
    // returning true.
    if (s->WmpWindowClosesOnRequest) s->WmpWindowOpen = false;
  };
  a->CloseWMPProcesses = [] {};
  a->ITunesRegistered = [s] {
    std::lock_guard<std::mutex> l(s->Lock);
    return s->ITunesAvailable;
  };
  a->CreateITunes = [s]() -> IiTunesPtr {
    std::lock_guard<std::mutex> l(s->Lock);
    if (!s->ITunesAvailable) throw EMediaLibUnavailable("no iTunes");
    ++s->ITunesCreated;
    // Creating iTunes marks it as running, which GetRunningITunes requires.
    s->ITunesRunning = true;
    return std::make_shared<FITunes>(s);
  };
  a->GetRunningITunes = [s]() -> IiTunesPtr {
    std::lock_guard<std::mutex> l(s->Lock);
    if (!s->ITunesRunning) throw EMediaLibUnavailable("not running");
    return std::make_shared<FITunes>(s);
  };
  a->ITunesWindowExists = [s] {
    std::lock_guard<std::mutex> l(s->Lock);
    return s->ITunesWindowExists;
  };
  a->ReadITunesRegistryVersion = [s](QString& V) {
    std::lock_guard<std::mutex> l(s->Lock);
    // Every read is counted, including one that finds no version; in that case V stays untouched.
    ++s->RegistryReads;
    if (!s->RegistryHasVersion) return false;
    V = s->RegistryVersion;
    return true;
  };
  SetMediaAutomation(a);
}

FakeMediaLibrary::~FakeMediaLibrary() {
  // The gate is opened first, which wakes any thread blocked in WaitGate before the automation is
  // uninstalled.
  openGate();
  SetMediaAutomation(nullptr);
}

void FakeMediaLibrary::addWmpMedia(const QString& Url, const QStringList& Playlists) {
  std::lock_guard<std::mutex> l(fState->Lock);
  fState->WmpMedia << Url;
  for (const QString& p : Playlists) {
    // A playlist is created at the end on its first mention, so playlists keep the order of first
    // use. An address listed twice is appended twice.
    auto it = std::find_if(fState->WmpPlaylists.begin(), fState->WmpPlaylists.end(),
                           [&](auto& e) { return e.first == p; });
    if (it == fState->WmpPlaylists.end()) {
      fState->WmpPlaylists.push_back({p, {}});
      it = fState->WmpPlaylists.end() - 1;
    }
    it->second << Url;
  }
}

QStringList FakeMediaLibrary::wmpPlaylist(const QString& Name) {
  std::lock_guard<std::mutex> l(fState->Lock);
  for (auto& [n, urls] : fState->WmpPlaylists)
    if (n == Name) return urls;
  return {};
}

bool FakeMediaLibrary::wmpHas(const QString& Url) {
  std::lock_guard<std::mutex> l(fState->Lock);
  return fState->WmpMedia.contains(Url);
}

FakeTrackPtr FakeMediaLibrary::addTrack(const QString& Location, const QStringList& Playlists, int Kind) {
  std::lock_guard<std::mutex> l(fState->Lock);
  auto t = std::make_shared<FakeTrack>();
  t->Location = Location;
  t->Kind = Kind;
  fState->Tracks.push_back(t);
  for (const QString& p : Playlists) {
    auto it = std::find_if(fState->ITunesPlaylists.begin(), fState->ITunesPlaylists.end(),
                           [&](auto& e) { return e.first == p; });
    if (it == fState->ITunesPlaylists.end()) {
      fState->ITunesPlaylists.push_back({p, {}});
      it = fState->ITunesPlaylists.end() - 1;
    }
    it->second.push_back(t);
  }
  return t;
}

QStringList FakeMediaLibrary::iTunesLocations(const QString& Playlist) {
  std::lock_guard<std::mutex> l(fState->Lock);
  QStringList r;
  // An empty name lists the library's live tracks in order. A name that matches no playlist gives
  // an empty list.
  if (Playlist.isEmpty()) {
    for (auto& t : fState->Tracks) r << t->Location;
    return r;
  }
  for (auto& [n, tracks] : fState->ITunesPlaylists)
    if (n == Playlist)
      for (auto& t : tracks) r << t->Location;
  return r;
}

void FakeMediaLibrary::closeGate() {
  std::lock_guard<std::mutex> l(fState->Lock);
  fState->GateClosed = true;
}

void FakeMediaLibrary::openGate() {
  {
    std::lock_guard<std::mutex> l(fState->Lock);
    fState->GateClosed = false;
  }
  // notify_all runs after the lock is released, so woken waiters can take it at once.
  fState->GateCv.notify_all();
}

}  // namespace twinlark::test
