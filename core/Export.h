#pragma once
// Operator libraries build with hidden visibility (cmake/FxxModules.cmake): they register their
// operators by static initialiser and export nothing else. A function or class of one that another
// library or a test calls directly is marked FXX_EXPORT.
#define FXX_EXPORT __attribute__((visibility("default")))
