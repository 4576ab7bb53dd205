// The configuration manager's calls behind ParentLocationPath, through a table so that the
// answers of a real device tree (Wine has none for the registry's test instances) can be put in
// by a test. Internal to host/; production code never changes the table.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>

namespace fennwick {

struct DeviceTreeCalls {
    CONFIGRET(WINAPI* locate)(PDEVINST, DEVINSTID_W, ULONG) = ::CM_Locate_DevNodeW;
    CONFIGRET(WINAPI* parent)(PDEVINST, DEVINST, ULONG) = ::CM_Get_Parent;
    CONFIGRET(WINAPI* property)(DEVINST, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG) =
        ::CM_Get_DevNode_PropertyW;
};

inline DeviceTreeCalls& DeviceTree() {
    static DeviceTreeCalls calls;
    return calls;
}

}  // namespace fennwick
