#pragma once
// The pictures of the media windows, in their own resource file.

// Registers the media windows' pictures (once).
void InitMediaResources();
