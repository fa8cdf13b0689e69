#pragma once
// The pictures of the action dialogs and of the resolve assistant (resources/zuqActions.qrc). The library is
// static, so its resources are registered on first use.
void InitActionResources();
