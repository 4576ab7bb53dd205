// fennwick-gui-driver: looks at and works the windows of a running fennwick.exe from outside, for
// the whole-program tests under Wine. Run under the same Wine prefix and display as the program.
//
//   fennwick-gui-driver snapshot            prints what the user sees, one "key=value" per line:
//        frame.title, frame.style (hex), frame.menu (0/1), frame.size (w,h), frame.visible,
//        ctl.<id>.text / .enabled / .visible for the form's controls, progress (0..100),
//        state.bitmap (the bitmap id of the hidden state picture), and for every visible message
//        box: box.<n>.caption / .text / .owned (0/1: has an owner window) / .icon (0/1)
//   fennwick-gui-driver click ID            posts BM_CLICK to the form's control ID
//   fennwick-gui-driver answer CAPTION ID   presses button ID (1 OK, 6 Yes, 7 No) of the visible
//                                           message box with that caption
//   fennwick-gui-driver close               posts WM_CLOSE to the main window
//   fennwick-gui-driver query-end           sends WM_QUERYENDSESSION to the main window and prints
//                                           query-end=<its answer> (1: the session may end)
//   fennwick-gui-driver layout              prints ctl.<id>.rect=x,y,w,h in pixels relative to the
//                                           form, and form.size
//   fennwick-gui-driver geometry            prints on-screen rectangles x,y,w,h: frame.screen (the
//                                           whole window), client.screen (its client area) and
//                                           ctl.<id>.screen of the visible controls of the form
//
// Texts are printed in UTF-8 with line breaks shown as \n. Exit code 0 on success, 1 when the
// window or box was not found, 2 for a bad command line.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINT kTimeoutMs = 1500;
const int kControlIds[] = {1024, 1101, 1189, 1191, 1193, 1199, 1200, 1201, 1202, 1203,
                           1008, 1196, 1190, 5000, 1000, 103, 1195, 1194, 1198, 1192};

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::string out(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count,
                        nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), count);
    if (!out.empty()) out.pop_back();
    return out;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The window's text through WM_GETTEXT, which works across processes; "?" when it does not answer.
std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &length)) {
        return "?";
    }
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, kTimeoutMs, &copied)) {
        return "?";
    }
    buffer.resize(copied);
    return Utf8(buffer);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

HWND FindFrame() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (ClassOf(window) == L"FennwickMainFrame" && IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindForm(HWND frame) { return frame ? FindWindowExW(frame, nullptr, L"#32770", nullptr) : nullptr; }

std::vector<HWND> VisibleBoxes() {
    std::vector<HWND> boxes;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            if (ClassOf(window) == L"#32770" && IsWindowVisible(window)) {
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// Whether the box shows an icon: its icon control holds one. (Wine keeps the control visible even
// when the box has no icon; the handle itself means nothing in this process, only null or not.)
bool BoxHasIcon(HWND box) {
    struct Search {
        bool icon = false;
    } search;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            if (ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                DWORD_PTR icon = 0;
                if (SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &icon) &&
                    icon != 0) {
                    reinterpret_cast<Search*>(data)->icon = true;
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.icon;
}

int Snapshot() {
    HWND frame = FindFrame();
    HWND form = FindForm(frame);
    if (frame) {
        RECT rect;
        GetWindowRect(frame, &rect);
        std::printf("frame.title=%s\n", Escaped(TextOf(frame)).c_str());
        std::printf("frame.style=%lx\n", static_cast<unsigned long>(GetWindowLongW(frame, GWL_STYLE)));
        std::printf("frame.menu=%d\n", GetMenu(frame) != nullptr ? 1 : 0);
        std::printf("frame.size=%ld,%ld\n", rect.right - rect.left, rect.bottom - rect.top);
        std::printf("frame.visible=%d\n", IsWindowVisible(frame) ? 1 : 0);
    }
    if (form) {
        for (int id : kControlIds) {
            HWND control = GetDlgItem(form, id);
            if (!control) continue;
            // The picture's window text is its bitmap's resource ordinal, not a text.
            if (id != 1196) std::printf("ctl.%d.text=%s\n", id, Escaped(TextOf(control)).c_str());
            std::printf("ctl.%d.enabled=%d\n", id, IsWindowEnabled(control) ? 1 : 0);
            std::printf("ctl.%d.visible=%d\n", id, IsWindowVisible(control) ? 1 : 0);
        }
        DWORD_PTR position = 0;
        if (SendMessageTimeoutW(GetDlgItem(form, 1024), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs,
                                &position)) {
            std::printf("progress=%d\n", static_cast<int>(position));
        }
        std::printf("state.bitmap=%d\n",
                    static_cast<int>(GetWindowLongPtrW(GetDlgItem(form, 1196), GWLP_USERDATA)));
    }
    int n = 0;
    for (HWND box : VisibleBoxes()) {
        if (box == form) continue;
        HWND text = GetDlgItem(box, 0xFFFF);
        std::printf("box.%d.caption=%s\n", n, Escaped(TextOf(box)).c_str());
        std::printf("box.%d.text=%s\n", n, text ? Escaped(TextOf(text)).c_str() : "");
        std::printf("box.%d.owned=%d\n", n, GetWindow(box, GW_OWNER) != nullptr ? 1 : 0);
        std::printf("box.%d.icon=%d\n", n, BoxHasIcon(box) ? 1 : 0);
        ++n;
    }
    std::printf("boxes=%d\n", n);
    std::fflush(stdout);
    return frame || n ? 0 : 1;
}

int Layout() {
    HWND form = FindForm(FindFrame());
    if (!form) return 1;
    RECT formRect;
    GetWindowRect(form, &formRect);
    std::printf("form.size=%ld,%ld\n", formRect.right - formRect.left, formRect.bottom - formRect.top);
    EnumChildWindows(
        form,
        [](HWND child, LPARAM data) -> BOOL {
            auto* origin = reinterpret_cast<RECT*>(data);
            RECT rect;
            GetWindowRect(child, &rect);
            std::printf("ctl.%d.rect=%ld,%ld,%ld,%ld\n", GetDlgCtrlID(child), rect.left - origin->left,
                        rect.top - origin->top, rect.right - rect.left, rect.bottom - rect.top);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&formRect));
    std::fflush(stdout);
    return 0;
}

int Geometry() {
    HWND frame = FindFrame();
    HWND form = FindForm(frame);
    if (!form) return 1;
    RECT rect;
    GetWindowRect(frame, &rect);
    std::printf("frame.screen=%ld,%ld,%ld,%ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    RECT client;
    GetClientRect(frame, &client);
    POINT origin{0, 0};
    ClientToScreen(frame, &origin);
    std::printf("client.screen=%ld,%ld,%ld,%ld\n", origin.x, origin.y, client.right, client.bottom);
    for (int id : kControlIds) {
        HWND control = GetDlgItem(form, id);
        if (!control || !IsWindowVisible(control)) continue;
        GetWindowRect(control, &rect);
        std::printf("ctl.%d.screen=%ld,%ld,%ld,%ld\n", id, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top);
    }
    std::fflush(stdout);
    return 0;
}

int Click(int id) {
    HWND form = FindForm(FindFrame());
    HWND control = form ? GetDlgItem(form, id) : nullptr;
    if (!control) return 1;
    return PostMessageW(control, BM_CLICK, 0, 0) ? 0 : 1;
}

int Answer(const char* caption, int buttonId) {
    std::wstring wanted = Wide(caption);
    for (HWND box : VisibleBoxes()) {
        wchar_t title[256] = {};
        GetWindowTextW(box, title, 256);
        if (wanted != title) continue;
        HWND button = GetDlgItem(box, buttonId);
        if (!button) return 1;
        return PostMessageW(box, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                            reinterpret_cast<LPARAM>(button))
                   ? 0
                   : 1;
    }
    return 1;
}

int QueryEnd() {
    HWND frame = FindFrame();
    DWORD_PTR answer = 0;
    if (!frame || !SendMessageTimeoutW(frame, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &answer)) {
        return 1;
    }
    std::printf("query-end=%d\n", static_cast<int>(answer));
    std::fflush(stdout);
    return 0;
}

int Close() {
    HWND frame = FindFrame();
    return frame && PostMessageW(frame, WM_CLOSE, 0, 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "snapshot") == 0) return Snapshot();
    if (argc >= 2 && std::strcmp(argv[1], "layout") == 0) return Layout();
    if (argc >= 2 && std::strcmp(argv[1], "geometry") == 0) return Geometry();
    if (argc >= 3 && std::strcmp(argv[1], "click") == 0) return Click(std::atoi(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "answer") == 0) return Answer(argv[2], std::atoi(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "close") == 0) return Close();
    if (argc >= 2 && std::strcmp(argv[1], "query-end") == 0) return QueryEnd();
    std::fprintf(stderr, "usage: fennwick-gui-driver snapshot | layout | geometry | click ID | answer CAPTION ID | close | query-end\n");
    return 2;
}
