/*
 * Registers the zuqActions resource bundle once, however often InitActionResources is called.
 */
#include "ui/dialogs/zuqActionResources.h"

#include <QtGlobal>

static void RegisterActionResources() { Q_INIT_RESOURCE(zuqActions); }

void InitActionResources() {
  static const bool Done = (RegisterActionResources(), true);
  Q_UNUSED(Done);
}
