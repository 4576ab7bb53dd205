// What udev and sysfs tell of the USB ttys, as text, and what is made of it: the candidates
// (UsbTtyFromAttributes: device node, USB path, the idVendor, idProduct and bInterfaceNumber
// attributes, driver), the choice of the modem among them, and the locator that follows it.
//  - an id is the attribute's value when the attribute is hexadecimal digits (then white space, as
//    the kernel ends its lines) of at most 16 bits, else 0; the interface number likewise within
//    8 bits, else -1; --usb's VID:PID text reads back from its own rendering;
//  - USB paths are in a strict order; ChooseModem takes the least interface-00 tty with a node and a
//    known id, ChooseModems one such per USB path in order, FollowModem the least at its path;
//  - the locator answers its number with its link on the chosen node, and after Lock follows that
//    USB path only.
// The input: NUL-separated texts, six per tty (a text of one byte 0x01 stands for a missing one).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/modem_locator.h"
#include "host/usb_devices.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fennwick;

// The value of hexadecimal digits followed by nothing but '\n' and ' ', when it is at most
// `largest`; otherwise none.
std::optional<long> SysfsHex(const std::string* text, long largest) {
    if (!text) return std::nullopt;
    size_t digits = 0;
    unsigned long long value = 0;
    for (; digits < text->size(); ++digits) {
        const char c = (*text)[digits];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = value * 16 + unsigned(digit);
        if (value > (1ULL << 40)) value = 1ULL << 40;  // far too large already
    }
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < text->size(); ++i)
        if ((*text)[i] != '\n' && (*text)[i] != ' ') return std::nullopt;
    if (value > static_cast<unsigned long long>(largest)) return std::nullopt;
    return long(value);
}

bool Qualifies(const UsbTtyCandidate& c, const std::vector<UsbId>& ids) {
    if (c.interfaceNumber != 0 || c.devNode.empty()) return false;
    for (const UsbId& id : ids)
        if (id == c.id) return true;
    return false;
}

bool Less(const UsbTtyCandidate& a, const UsbTtyCandidate& b) {
    if (a.usbPath != b.usbPath) return UsbPathLess(a.usbPath, b.usbPath);
    return a.devNode < b.devNode;
}

// True when `chosen` is a least element (by Less) of the candidates that `fits`.
template <typename Fits>
bool LeastOf(const std::vector<UsbTtyCandidate>& candidates, size_t chosen, Fits fits) {
    if (!fits(candidates[chosen])) return false;
    for (const UsbTtyCandidate& other : candidates)
        if (fits(other) && Less(other, candidates[chosen])) return false;
    return true;
}

template <typename Fits>
bool NoneFits(const std::vector<UsbTtyCandidate>& candidates, Fits fits) {
    for (const UsbTtyCandidate& c : candidates)
        if (fits(c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), data ? size : 0);
    std::vector<std::optional<std::string>> texts;
    for (size_t start = 0; start <= input.size() && texts.size() < 6 * 12;) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view text = input.substr(start, end - start);
        texts.push_back(text == "\x01" ? std::nullopt : std::optional<std::string>(text));
        start = end + 1;
    }
    auto field = [&](size_t i) { return texts[i] ? texts[i]->c_str() : nullptr; };
    auto pointer = [&](size_t i) { return texts[i] ? &*texts[i] : nullptr; };

    std::vector<UsbId> extra;
    UsbId given;
    if (texts[0] && ParseUsbId(*texts[0], given)) {
        UsbId again;
        FUZZ_EXPECT(ParseUsbId(UsbIdText(given), again) && again == given);
        extra.push_back(given);
    }
    const std::vector<UsbId> ids = ModemIds(extra);

    std::vector<UsbTtyCandidate> candidates;
    for (size_t i = 0; i + 6 <= texts.size(); i += 6) {
        UsbTtyAttributes attributes;
        attributes.devNode = field(i);
        attributes.usbPath = field(i + 1);
        attributes.idVendor = field(i + 2);
        attributes.idProduct = field(i + 3);
        attributes.interfaceNumber = field(i + 4);
        attributes.driver = field(i + 5);
        const UsbTtyCandidate c = UsbTtyFromAttributes(attributes);
        FUZZ_EXPECT(c.devNode == (texts[i] ? *texts[i] : ""));
        FUZZ_EXPECT(c.usbPath == (texts[i + 1] ? *texts[i + 1] : ""));
        FUZZ_EXPECT(c.id.vendor == SysfsHex(pointer(i + 2), 0xFFFF).value_or(0));
        FUZZ_EXPECT(c.id.product == SysfsHex(pointer(i + 3), 0xFFFF).value_or(0));
        FUZZ_EXPECT(c.interfaceNumber == SysfsHex(pointer(i + 4), 0xFF).value_or(-1));
        FUZZ_EXPECT(c.driver == (texts[i + 5] ? *texts[i + 5] : ""));
        candidates.push_back(c);
    }

    // The order of USB paths: irreflexive, asymmetric, transitive, and total on different paths.
    for (const UsbTtyCandidate& a : candidates) {
        FUZZ_EXPECT(!UsbPathLess(a.usbPath, a.usbPath));
        for (const UsbTtyCandidate& b : candidates) {
            const bool ab = UsbPathLess(a.usbPath, b.usbPath), ba = UsbPathLess(b.usbPath, a.usbPath);
            FUZZ_EXPECT(!(ab && ba));
            FUZZ_EXPECT(a.usbPath == b.usbPath || ab || ba);
            for (const UsbTtyCandidate& c : candidates)
                if (ab && UsbPathLess(b.usbPath, c.usbPath)) FUZZ_EXPECT(UsbPathLess(a.usbPath, c.usbPath));
        }
    }

    const auto modem = [&](const UsbTtyCandidate& c) { return Qualifies(c, ids); };
    const std::optional<size_t> chosen = ChooseModem(candidates, ids);
    if (chosen) FUZZ_EXPECT(LeastOf(candidates, *chosen, modem));
    else FUZZ_EXPECT(NoneFits(candidates, modem));

    const std::vector<size_t> several = ChooseModems(candidates, ids);
    for (size_t k = 0; k < several.size(); ++k) {
        const UsbTtyCandidate& c = candidates[several[k]];
        FUZZ_EXPECT(!c.usbPath.empty());
        FUZZ_EXPECT(LeastOf(candidates, several[k], [&](const UsbTtyCandidate& o) { return modem(o) && o.usbPath == c.usbPath; }));
        if (k > 0) FUZZ_EXPECT(UsbPathLess(candidates[several[k - 1]].usbPath, c.usbPath));
    }
    for (const UsbTtyCandidate& c : candidates) {
        if (!modem(c) || c.usbPath.empty()) continue;
        bool taken = false;
        for (size_t index : several) taken = taken || candidates[index].usbPath == c.usbPath;
        FUZZ_EXPECT(taken);
    }
    if (chosen && !candidates[*chosen].usbPath.empty()) FUZZ_EXPECT(!several.empty() && several[0] == *chosen);

    for (const UsbTtyCandidate& c : candidates) {
        const auto atPath = [&](const UsbTtyCandidate& o) {
            return !c.usbPath.empty() && o.usbPath == c.usbPath && o.interfaceNumber == 0 && !o.devNode.empty();
        };
        const std::optional<size_t> followed = FollowModem(candidates, c.usbPath);
        if (followed) FUZZ_EXPECT(LeastOf(candidates, *followed, atPath));
        else FUZZ_EXPECT(NoneFits(candidates, atPath));
    }

    const std::vector<std::string> lines = DescribeUsbTtys(candidates, ids);
    FUZZ_EXPECT(lines.size() == candidates.size());

    // The locator over this list, then (locked) over the list without its first tty.
    std::vector<UsbTtyCandidate> now = candidates;
    LocatorParts parts;
    parts.ids = ids;
    parts.listUsb = [&now] { return now; };
    ModemLocator locator(parts);
    std::string linked = locator.Find();
    FUZZ_EXPECT(linked.empty() == !chosen);
    if (chosen) {
        FUZZ_EXPECT(linked == candidates[*chosen].devNode && locator.DeviceNode() == linked);
        FUZZ_EXPECT(locator.UsbPath() == candidates[*chosen].usbPath);
    }
    locator.Lock();
    FUZZ_EXPECT(locator.FollowingUsb() == chosen.has_value());
    if (!now.empty()) now.erase(now.begin());
    linked = locator.Find();
    if (!chosen) {
        const std::optional<size_t> other = ChooseModem(now, ids);
        FUZZ_EXPECT(linked == (other ? now[*other].devNode : std::string()));
    } else {
        const std::optional<size_t> followed = FollowModem(now, candidates[*chosen].usbPath);
        FUZZ_EXPECT(linked.empty() == !followed);
        if (followed) FUZZ_EXPECT(linked == now[*followed].devNode && locator.UsbPath() == candidates[*chosen].usbPath);
    }
    return 0;
}
