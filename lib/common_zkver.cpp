// The declared board version and its check against the identified chip.
#include "lib/common.h"
#include "lib/io.h"

namespace {

int32_t ZKVer = 100;

// The CPU id each board version requires; 0 for a code that is no board version.
int32_t required_cpu(int32_t ver) {
    switch (ver) {
        case 97:
        case 98:
        case 99:
        case 100: return 21;
        case 50:
        case 101:
        case 110: return 23;
        default: return 0;
    }
}

}  // namespace

bool zkio_SetZKVer(int ver) {
    if (required_cpu(ver) == 0) {
        err_SetMsg(ERR_ZK_UNKNOWN, "unknown Zentrak version");
        return false;
    }
    ZKVer = ver;
    return true;
}

int zkio_GetZKVer() { return ZKVer; }

bool zkio_CheckZKVer() {
    const int32_t id = io_CpuID();
    const int32_t required = required_cpu(ZKVer);
    if (required == 0) {
        err_SetMsg(ERR_ZK_UNKNOWN, "unknown Zentrak version");
        return false;
    }
    if (id != required) {
        err_SetMsg(ERR_ZK_MISMATCH, "unmatched Zentrak version");
        return false;
    }
    return true;
}
