/*
 * Supplies the process-wide media automation: a lazily built Linux default whose Windows Media
 * Player calls do nothing and report no window, and whose iTunes factory builds whatever library
 * model is installed. One mutex guards both the automation pointer and that model factory. Callers
 * hold a shared pointer, so a later replacement leaves their copy intact.
 */
#include "platform/zuqMediaAutomation.h"

#include <mutex>

#include "platform/zuqRegistry.h"

namespace {

std::mutex gAutomationLock;
std::shared_ptr<const TMediaAutomation> gAutomation;
std::function<IiTunesPtr()> gITunesModel;

[[noreturn]] void RaiseUnavailable(const char* What) { throw EMediaLibUnavailable(What); }

}  // namespace

TMediaAutomation LinuxMediaAutomation() {
  TMediaAutomation a;
  // Windows Media Player has no backend here: no factory, so nothing ever starts it or tells of it.
  a.WMPWindowExists = [] { return false; };
  a.CloseWMPWindow = [] {};
  a.CloseWMPProcesses = [] {};
  a.ITunesRegistered = [] { return false; };
  a.CreateITunes = []() -> IiTunesPtr {
    std::function<IiTunesPtr()> Create;
    {
      std::lock_guard<std::mutex> lock(gAutomationLock);
      // The factory is copied under the lock and called after it is released, so the lock is not
      // held while the model is built.
      Create = gITunesModel;
    }
    if (!Create) RaiseUnavailable("iTunes is not available on this system");
    return Create();
  };
  a.GetRunningITunes = []() -> IiTunesPtr { RaiseUnavailable("iTunes is not running"); };
  a.ITunesWindowExists = [] { return false; };
  a.ReadITunesRegistryVersion = [](QString& Version) {
    TZuqRegistry reg(TZuqRegRoot::LocalMachine);
    if (!reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Apple Computer, Inc.\\iTunes"))) return false;
    // A missing "Version" value still returns true, with an empty Version.
    Version = reg.ReadString(QStringLiteral("Version")).value_or(QString());
    return true;
  };
  return a;
}

std::shared_ptr<const TMediaAutomation> GetMediaAutomation() {
  std::lock_guard<std::mutex> lock(gAutomationLock);
  // A null pointer rebuilds the Linux default, whether this is the first use or
  // SetMediaAutomation(nullptr) cleared it.
  if (!gAutomation) gAutomation = std::make_shared<const TMediaAutomation>(LinuxMediaAutomation());
  return gAutomation;
}

void SetMediaAutomation(std::shared_ptr<const TMediaAutomation> Automation) {
  std::lock_guard<std::mutex> lock(gAutomationLock);
  gAutomation = std::move(Automation);
}

void SetITunesLibraryModel(std::function<IiTunesPtr()> Create) {
  std::lock_guard<std::mutex> lock(gAutomationLock);
  gITunesModel = std::move(Create);
}
