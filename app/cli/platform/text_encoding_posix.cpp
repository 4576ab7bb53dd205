// GBK to UTF-8 through the C library's iconv.
#include <iconv.h>

#include <vector>

#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {

bool ConvertGbkToUtf8(std::string_view gbk, std::string& utf8) {
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input(gbk);
    std::vector<char> output(input.size() * 4 + 16);
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || inLeft != 0) return false;
    utf8.assign(output.data(), output.size() - outLeft);
    return true;
}

}  // namespace fennwick::cli
