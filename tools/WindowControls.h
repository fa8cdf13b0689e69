#pragma once
// The tools drive the main window from outside, as its tests do: a control the window keeps to itself is found
// by its object name.
#include <QLatin1String>
#include <QObject>

#include <cstdio>

template <typename T>
T* Control(QObject* Window, const char* Name) {
  T* C = Window->findChild<T*>(QLatin1String(Name));
  if (!C) std::fprintf(stderr, "no control %s\n", Name);
  return C;
}
