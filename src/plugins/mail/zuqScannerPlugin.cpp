#include "plugins/mail/zuqScannerPlugin.h"

#include <mutex>

EScannerNotAvailable::EScannerNotAvailable(const QString& aMessage) : std::runtime_error(aMessage.toStdString()) {}

void TOlScannerBase::StartScan() { throw EScannerNotAvailable(NotAvailableMessage()); }

namespace {
const QString OutlookMessage = QStringLiteral("Outlook is not available on this system");
}

void TOlScanner2010::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlScanner2010::NotAvailableMessage() const { return OutlookMessage; }

void TOlScanner::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlScanner::NotAvailableMessage() const { return OutlookMessage; }

void TOlExScanner::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlExScanner::NotAvailableMessage() const {
  return QStringLiteral("Outlook Express is not available on this system");
}

void TOlContactScanner2010::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlContactScanner2010::NotAvailableMessage() const { return OutlookMessage; }

void TOlContactScanner::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlContactScanner::NotAvailableMessage() const { return OutlookMessage; }

void TOlExContactScanner::Connect() { throw EScannerNotAvailable(NotAvailableMessage()); }
QString TOlExContactScanner::NotAvailableMessage() const {
  return QStringLiteral("Cannot connect to Windows Address Book");
}

namespace {

std::mutex FactoryLock;

TOlScannerFactory& Factory() {
  static TOlScannerFactory F;
  return F;
}

std::shared_ptr<TOlScannerBase> CreateBuiltIn(TOlScannerClass aClass) {
  switch (aClass) {
    case TOlScannerClass::OlScanner2010: return std::make_shared<TOlScanner2010>();
    case TOlScannerClass::OlScanner: return std::make_shared<TOlScanner>();
    case TOlScannerClass::OlExScanner: return std::make_shared<TOlExScanner>();
    case TOlScannerClass::OlContactScanner2010: return std::make_shared<TOlContactScanner2010>();
    case TOlScannerClass::OlContactScanner: return std::make_shared<TOlContactScanner>();
    case TOlScannerClass::OlExContactScanner: return std::make_shared<TOlExContactScanner>();
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<TOlScannerBase> CreateOlScanner(TOlScannerClass aClass) {
  TOlScannerFactory F;
  {
    std::lock_guard<std::mutex> Guard(FactoryLock);
    F = Factory();
  }
  return F ? F(aClass) : CreateBuiltIn(aClass);
}

void SetOlScannerFactory(TOlScannerFactory aFactory) {
  std::lock_guard<std::mutex> Guard(FactoryLock);
  Factory() = std::move(aFactory);
}
