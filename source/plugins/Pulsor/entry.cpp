// SPDX-License-Identifier: MIT
// The bundle's entry point: keeps the host's table and registers "Pulsor".
#include "plugins/Pulsor/Pulsor.h"

InterfaceTable* ft = nullptr;

void load(InterfaceTable* inTable)
{
    // Host thread, once, before any other call.
    ft = inTable;
    // The host calls the constructor and destructor with the record it
    // allocated, whose leading part is the Unit: the usual cast of a unit
    // function to the host's function type.
    inTable->fDefineUnit("Pulsor", sizeof(Pulsor), reinterpret_cast<UnitCtorFunc>(&Pulsor_Ctor),
                         reinterpret_cast<UnitDtorFunc>(&Pulsor_Dtor), 0);
}
