// A modem whose interface key records no LocationInformation is placed by the location paths of
// the USB device above it. Wine has no device nodes for the registry's test instances, so the
// configuration manager's answers come from a fake device tree behind the lookup's table of
// calls; the instances themselves are real registry keys of the prefix.
#include <gtest/gtest.h>
#include <windows.h>
#include <devpkey.h>

#include <cstring>
#include <map>
#include <string>

#include "host/device_location.h"
#include "host/device_location_calls_win32.h"
#include "host/port_discovery.h"
#include "tests/host/registry_fixture.h"

namespace fennwick {
namespace {

using test::Number;
using test::RegistryFixture;
using test::Text;

const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// The fake tree: instance path -> node; each node's parent is node + 100; parents' location paths.
std::map<std::wstring, DEVINST> nodes;
std::map<DEVINST, std::wstring> pathsOf;  // a list: strings each ended by NUL, the list by a second NUL
int lookups = 0;

CONFIGRET WINAPI FakeLocate(PDEVINST node, DEVINSTID_W instance, ULONG) {
    ++lookups;
    auto found = nodes.find(instance ? instance : L"");
    if (found == nodes.end()) return CR_NO_SUCH_DEVNODE;
    *node = found->second;
    return CR_SUCCESS;
}

CONFIGRET WINAPI FakeParent(PDEVINST parent, DEVINST node, ULONG) {
    *parent = node + 100;
    return CR_SUCCESS;
}

CONFIGRET WINAPI FakeProperty(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer, PULONG size, ULONG) {
    if (std::memcmp(key, &DEVPKEY_Device_LocationPaths, sizeof *key) != 0) return CR_NO_SUCH_VALUE;
    auto found = pathsOf.find(node);
    if (found == pathsOf.end()) return CR_NO_SUCH_VALUE;
    const ULONG bytes = static_cast<ULONG>(found->second.size() * sizeof(wchar_t));
    *type = DEVPROP_TYPE_STRING_LIST;
    if (!buffer || *size < bytes) {
        *size = bytes;
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, found->second.data(), bytes);
    *size = bytes;
    return CR_SUCCESS;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class ModemPlaceFromTheTree : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DeviceTree();
        DeviceTree() = {FakeLocate, FakeParent, FakeProperty};
        nodes.clear();
        pathsOf.clear();
        lookups = 0;
    }
    void TearDown() override { DeviceTree() = saved_; }
    DeviceTreeCalls saved_;
};

TEST_F(ModemPlaceFromTheTree, AnInstanceWithoutLocationInformationTakesItsParentsFirstLocationPath) {
    const std::string recorded = "USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&LOCREC";
    const std::string bare = "USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&LOCBARE";
    const std::string unknown = "USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&LOCNONE";
    nodes[Wide(recorded)] = 1;
    nodes[Wide(bare)] = 2;
    pathsOf[101] = std::wstring(L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)\0", 40) + L'\0';
    pathsOf[102] = std::wstring(L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)\0ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)\0", 80) + L'\0';
    RegistryFixture registry({
        Number(kServices + "Bryxusbmdm6k\\Enum", "Count", 3),
        Text(kServices + "Bryxusbmdm6k\\Enum", "0", recorded),
        Text(kServices + "Bryxusbmdm6k\\Enum", "1", bare),
        Text(kServices + "Bryxusbmdm6k\\Enum", "2", unknown),
        Text(kEnum + recorded + "\\Device Parameters", "PortName", "COM5"),
        Text(kEnum + bare + "\\Device Parameters", "PortName", "COM7"),
        Text(kEnum + unknown + "\\Device Parameters", "PortName", "COM9"),
        Text(kEnum + recorded, "LocationInformation", "Port_#0001.Hub_#0001"),
    });
    const std::vector<ModemInstance> modems = ListModemInstances();
    ASSERT_EQ(modems.size(), 3u);
    EXPECT_EQ(modems[0].location, "Port_#0001.Hub_#0001");  // recorded: the tree is not asked for it
    EXPECT_EQ(modems[1].location, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)");
    EXPECT_EQ(modems[2].location, "");  // not in the tree: no place
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(PortAtLocation(modems, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"), 7);
}

TEST(ParentLocationPath, TheRealTreeHasNoNodeForAMadeUpInstance) {
    EXPECT_EQ(ParentLocationPath("USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&NOWHERE"), "");
    EXPECT_EQ(ParentLocationPath(""), "");
}

}  // namespace
}  // namespace fennwick
