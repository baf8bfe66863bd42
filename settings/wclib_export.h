// What libWCLib.so shows to its hosts: the classes and functions marked
// WCLIB_EXPORT; everything else of the library stays inside it.
#pragma once

#define WCLIB_EXPORT __attribute__((visibility("default")))
