// BrokerAbi: the C interface between the object broker and a library that
// exports objects to it.
//
// A library serving class names "Lib.Class" is the shared object "libLib.so"; it
// exports one factory:
//
//   extern "C" int bvBrokerCreateObject(const char* className, BvBrokerObject** out);
//
// which answers BV_BROKER_OK and a new object (one reference) or an error code and
// nullptr. An object starts with a pointer to its method table. Methods are found
// by name (findMethod, ASCII, case-insensitive, answers an id >= 0 or -1) and
// called by id with text arguments; a text result is written to *result as a
// buffer from bv::ownedStringAlloc that the caller frees with bv::ownedStringFree.
// On failure *result stays nullptr. release() drops the object.
//
// Header-only, plain C layout: a library includes it (and OwnedString.h) without
// linking bv_platform.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum BvBrokerStatus : int {
  BV_BROKER_OK = 0,
  BV_BROKER_E_NO_CLASS = 1,     // the library does not serve that class name
  BV_BROKER_E_NO_METHOD = 2,    // unknown method id
  BV_BROKER_E_ARGUMENTS = 3,    // wrong number of arguments
  BV_BROKER_E_NO_MEMORY = 4,
  BV_BROKER_E_FAILED = 5,
};

// One text argument; need not be NUL-terminated.
struct BvBrokerText {
  const char* data;
  size_t size;
};

struct BvBrokerObject;

struct BvBrokerMethods {
  uint32_t abiVersion;  // BV_BROKER_ABI_VERSION
  void (*release)(BvBrokerObject* self);
  int (*findMethod)(BvBrokerObject* self, const char* name);
  int (*invoke)(BvBrokerObject* self, int methodId, const BvBrokerText* args, size_t argCount,
                char** result);
};

struct BvBrokerObject {
  const BvBrokerMethods* methods;
};

typedef int (*BvBrokerCreateObjectFn)(const char* className, BvBrokerObject** out);

}  // extern "C"

#define BV_BROKER_ABI_VERSION 1u
#define BV_BROKER_FACTORY_SYMBOL "bvBrokerCreateObject"
