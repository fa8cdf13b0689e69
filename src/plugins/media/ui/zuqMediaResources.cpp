/*
 * Registers the media resource file once: the static's initializer runs only on the first call.
 */
#include "plugins/media/ui/zuqMediaResources.h"

#include <QtGlobal>

static void RegisterMediaResources() { Q_INIT_RESOURCE(zuqMedia); }

void InitMediaResources() {
  static const bool Done = (RegisterMediaResources(), true);
  Q_UNUSED(Done);
}
