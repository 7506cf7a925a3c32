// Address texts as they arrive from server lists and the console: parsing
// must stay inside its bounds for any bytes, and whatever parses must print
// and parse back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/Net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    netadr_t adr;
    memset(&adr, 0, sizeof(adr));
    // No name look-up: the fuzzer must not reach the resolver.
    if (!Sys_StringToNetAdr(text.c_str(), &adr, false)) {
        return 0;
    }
    if (adr.type != NA_IP && adr.type != NA_LOOPBACK) {
        abort();
    }
    if (adr.type == NA_IP) {
        netadr_t back;
        memset(&back, 0, sizeof(back));
        if (!Sys_StringToNetAdr(Sys_NetAdrToString(adr), &back, false) || back.type != adr.type ||
            memcmp(back.ip, adr.ip, 4) != 0 || back.port != adr.port) {
            abort();
        }
    }
    return 0;
}
