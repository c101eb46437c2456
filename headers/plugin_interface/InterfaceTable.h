/* SPDX-License-Identifier: MIT */
/* The operations the host offers a bundle, handed to its entry point `load`. */
#ifndef PLUGIN_INTERFACE_INTERFACETABLE_H
#define PLUGIN_INTERFACE_INTERFACETABLE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "plugin_interface/Unit.h"
#include "plugin_interface/World.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Constructor and destructor of a unit type; each takes the instance record. */
typedef void (*UnitCtorFunc)(struct Unit* unit);
typedef void (*UnitDtorFunc)(struct Unit* unit);

typedef struct InterfaceTable {
    /* Registers a unit type: NUL-terminated name, byte size of each instance
     * record (its Unit part included), constructor, destructor, flags (0). */
    bool (*fDefineUnit)(const char* name, size_t recordSize, UnitCtorFunc ctor,
                        UnitDtorFunc dtor, uint32_t flags);
    /* Real-time allocator: at least `bytes` bytes aligned for doubles, contents
     * undefined, or null when the host has no room. */
    void* (*fRTAlloc)(World* world, size_t bytes);
    /* Takes back a block obtained from fRTAlloc. */
    void (*fRTFree)(World* world, void* block);
} InterfaceTable;

/* The bundle's entry point, looked up by the plain symbol name "load". */
typedef void (*LoadFunc)(InterfaceTable* inTable);

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_INTERFACE_INTERFACETABLE_H */
