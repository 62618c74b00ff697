// The definition file: the demo's files, channels and settings.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "motion/errcode.h"
#include "motion/parse.h"
#include "console/const.h"

namespace {

// The group the following items belong to. It is None until the first group line, so an item
// before any group gives ERR_DEF_NOGROUP.
enum class DefGroup { None, Info, Files, Channels, Settings, Limits, Names, Mirror, Sound };

// The largest amount any limit, range or centre may take. A negative number cast to uint32_t, such
// as -5 becoming 4294967291, also exceeds it and is refused.
constexpr uint32_t MAX_LIMIT = 100000000;

// A limit's value and whether it was given.
struct LimitPart {
    uint32_t value = 0;
    // Separates a part written as 0 from a part not written, so each part can be refused when it
    // is given twice.
    bool given = false;
};

// The parts of a [Limits] item.
struct LimitParts {
    LimitPart speed;
    LimitPart accel;
    LimitPart low;
    LimitPart high;
};

// "<n><unit>" with spaces around; the number (0..MAX_LIMIT) into *value.
bool parse_amount(char* text, const char* unitWord, uint32_t* value) {
    // Leading digits, then a unit word compared without regard to letter case. For example, "250
    // us": unit points at " us", which trims to "us" and matches; the first unit character becomes
    // the terminator, so ini_GetValue sees "250". A leading '-' leaves no digits, so the unit
    // compare fails.
    text = ini_RemoveSpace(text);
    char* unit = text + strspn(text, "0123456789");
    if (strcasecmp(ini_RemoveSpace(unit), unitWord) != 0) return false;
    *unit = '\0';
    int32_t number = 0;
    if (ini_GetValue(text, &number) != 0 || static_cast<uint32_t>(number) > MAX_LIMIT) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Cuts a value at its commas into at most `most` parts; how many, or 0 for more.
int32_t split_parts(char* value, char* parts[], int32_t most) {
    // Commas become terminators. For example, "CH4, 1400us, 1600us" with most 4 gives 3 parts. A
    // fourth comma with most 4 gives 0, and an empty value gives one empty part.
    int32_t count = 1;
    parts[0] = value;
    for (char* comma = strchr(value, ','); comma != nullptr; comma = strchr(comma + 1, ',')) {
        if (count == most) return 0;
        *comma = '\0';
        parts[count++] = comma + 1;
    }
    return count;
}

// A width range: "<low>us..<high>us", 0 < low <= high; once.
bool parse_range(char* text, LimitParts* parts) {
    char* dots = strstr(text, "..");
    // A second range in the same item is refused, since low.given is already set.
    if (dots == nullptr || parts->low.given) return false;
    *dots = '\0';
    uint32_t low = 0;
    uint32_t high = 0;
    if (!parse_amount(text, "us", &low) || !parse_amount(dots + 2, "us", &high)) return false;
    // low must be above 0, so a stored range always has rangeHigh above 0. rangeHigh != 0 is the
    // test the repeat check and def_MirrorPose use for "range given". For example, "900us..2100us"
    // gives 900 and 2100.
    if (low == 0 || low > high) return false;
    parts->low = {low, true};
    parts->high = {high, true};
    return true;
}

// One part of a limit: "<n>us/s2" (acceleration), "<n>us/s" (speed) or a width range; each part
// once, 0 included.
bool parse_limit(char* text, LimitParts* parts) {
    // Any part containing ".." is taken as a range. Otherwise the text after the digits must be
    // exactly us/s2 or us/s, in any letter case.
    if (strstr(text, "..") != nullptr) return parse_range(text, parts);
    char* unit = text + strspn(text, "0123456789");
    const char* word = ini_RemoveSpace(unit);
    LimitPart* into = strcasecmp(word, "us/s2") == 0 ? &parts->accel : strcasecmp(word, "us/s") == 0 ? &parts->speed : nullptr;
    *unit = '\0';
    int32_t value = 0;
    // A unit given twice in one item, such as "100us/s, 200us/s", fails here and becomes
    // ERR_LIM_VALUE.
    if (into == nullptr || into->given || ini_GetValue(text, &value) != 0) return false;
    if (static_cast<uint32_t>(value) > MAX_LIMIT) return false;
    into->value = static_cast<uint32_t>(value);
    into->given = true;
    return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

char DefName[DEF_NAME_SIZE];

// FileDir and DefName are emptied first, so a call that fails leaves both empty.
int32_t tool_ReadFile(const char* directory, DEF_t* def) {
    FileDir[0] = '\0';
    DefName[0] = '\0';
    if (directory == nullptr) return ERR_DEF_OPEN;
    size_t length = strlen(directory);
    // Trailing separators name the same directory: "demos/walk/" reads demos/walk/walk.def.
    while (length > 0 && is_separator(directory[length - 1])) length--;
    // There must be room for the added '/' and the terminator: at most 254 characters of
    // directory.
    if (length == 0 || length + 1 >= sizeof FileDir) return ERR_DEF_OPEN;
    size_t start = length;
    while (start > 0 && !is_separator(directory[start - 1])) start--;
    size_t component = length - start;
    static constexpr char EXTENSION[] = ".def";
    // sizeof EXTENSION counts ".def" plus its terminator, so the component may have at most 250
    // characters.
    if (component + sizeof EXTENSION > sizeof DefName) return ERR_DEF_OPEN;
    memcpy(DefName, directory + start, component);
    memcpy(DefName + component, EXTENSION, sizeof EXTENSION);
    memcpy(FileDir, directory, length);
    FileDir[length] = '/';
    FileDir[length + 1] = '\0';
    // Only the bare name is passed; def_ReadItems puts FileDir in front of it through GetPath.
    return def_ParseFile_DEF(DefName, def);
}

int32_t def_ParseFile_DEF(const char* name, DEF_t* def) {
    DefGroup group = DefGroup::None;
    // [Files] items read their files while this file is still being read. Actions, frames,
    // commands and offsets therefore load in the order of those items.
    int32_t result = def_ReadItems(name, ERR_DEF_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        if (item.type == INI_GROUP) {
            if (ini_IsGroup(&item, "Info")) group = DefGroup::Info;
            else if (ini_IsGroup(&item, "Files")) group = DefGroup::Files;
            else if (ini_IsGroup(&item, "Channels")) group = DefGroup::Channels;
            else if (ini_IsGroup(&item, "Settings")) group = DefGroup::Settings;
            else if (ini_IsGroup(&item, "Limits")) group = DefGroup::Limits;
            else if (ini_IsGroup(&item, "Names")) group = DefGroup::Names;
            else if (ini_IsGroup(&item, "Mirror")) group = DefGroup::Mirror;
            else if (ini_IsGroup(&item, "Sound")) group = DefGroup::Sound;
            else return ERR_DEF_GROUP;
        } else if (item.type == INI_ITEM) {
            switch (group) {
            case DefGroup::None: return ERR_DEF_NOGROUP;
            // Items of [Info] are accepted and ignored.
            case DefGroup::Info: return 0;
            case DefGroup::Files: return def_ParseItem_File(def, &item);
            case DefGroup::Channels: return def_ParseItem_Channels(def, &item);
            case DefGroup::Settings: return def_ParseItem_Settings(def, &item);
            case DefGroup::Limits: return def_ParseItem_Limits(def, &item);
            case DefGroup::Names: return def_ParseItem_Names(def, &item);
            case DefGroup::Mirror: return def_ParseItem_Mirror(def, &item);
            case DefGroup::Sound: return def_ParseItem_Sound(def, &item);
            }
        } else if (group != DefGroup::Info) {
            // A line that is neither a group nor an item is accepted only inside [Info].
            return ERR_DEF_UNKNOWNLINE;
        }
        return 0;
    });
    if (result == 0) {
        // The end marker, a header numbered -1, closes the flat action list after every step the
        // action files added. It is committed only when the whole definition parsed.
        _ACT_NODE* end = &def->actPool[def->actCount];
        end->type = ACT_HEADER;
        end->number = -1;
        result = act_InsertPool(&def->actPool, &def->actCount);
    }
    return result;
}

// Each item's value is a file name under FileDir, read at once; any other item name gives
// ERR_FILES_NAME.
int32_t def_ParseItem_File(DEF_t* def, INI_ITEM_t* item) {
    if (ini_IsItem(item, "cmd")) return def_ParseFile_CMD(def, item->value);
    if (ini_IsItem(item, "act")) return def_ParseFile_ACT(def, item->value);
    if (ini_IsItem(item, "frame")) return def_ParseFile_FRM(def, item->value);
    if (ini_IsItem(item, "offset")) return def_ParseFile_TXT(def, item->value);
    return ERR_FILES_NAME;
}

int32_t def_GetCH(char* text, int32_t* channel) {
    return ini_GetCH(text, channel) == 0 ? 0 : ERR_CH_CHANNEL;
}

// Pins are written one-based: "S1".."S32" give pin 0..31, so "S5" gives 4.
int32_t def_GetPINS(char* text, int32_t* pin) {
    int32_t number = 0;
    if (ini_ParseNumber_pre(text, "S", &number) != 0 || number < 1 || number > DEF_CHANNELS)
        return ERR_CH_PIN;
    *pin = number - 1;
    return 0;
}

int32_t def_ParseItem_Channels(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (def_GetCH(item->name, &channel) != 0) return ERR_CH_CHANNEL;
    char* pinText = nullptr;
    char* typeText = nullptr;
    // A value without its comma, or with an empty pin or type part, is an invalid value of the
    // group: it gets that message instead of the line reader's code, which has none.
    if (ini_DivideString(item->value, &pinText, &typeText, ",") != 0) return ERR_CH_VALUE;
    int32_t pin = 0;
    if (def_GetPINS(pinText, &pin) != 0) return ERR_CH_PIN;
    int32_t mode = 0;
    if (def_GetMode(typeText, &mode) != 0) return ERR_CH_MODE;
    // A pin other than -1 means the channel was already set by an earlier line.
    if (def->ch[channel].pin != -1) return ERR_CH_REPEATCH;
    // This marks the pin in usedPins; a pin already used by another channel is refused.
    if (def_SeeChannel(&def->usedPins, pin, ERR_CH_REPEATPIN) != 0) return ERR_CH_REPEATPIN;
    def->ch[channel].pin = pin;
    def->ch[channel].mode = mode;
    return 0;
}

// "true" gives 1 and "false" gives 0, in any letter case; anything else leaves mode as it was.
int32_t def_GetValueFrmMode(const char* text, int32_t* mode) {
    if (strcasecmp(text, "true") == 0) *mode = 1;
    else if (strcasecmp(text, "false") == 0) *mode = 0;
    else return ERR_SET_FRAMEMODE;
    return 0;
}

// For example, "12" gives frame 12, mode 0, and "12, true" gives frame 12, mode 1. Neither output
// is written unless both parts are valid.
int32_t def_GetItemInitFrm(char* text, int32_t* frame, int32_t* mode) {
    char* comma = strchr(text, ',');
    const char* modeText = nullptr;
    if (comma != nullptr) {
        *comma = '\0';
        modeText = ini_RemoveSpace(comma + 1);
    }
    int32_t number = 0;
    if (ini_GetValue(ini_RemoveSpace(text), &number) != 0) return ERR_SET_FRAME;
    int32_t frameMode = 0;
    if (modeText != nullptr && def_GetValueFrmMode(modeText, &frameMode) != 0)
        return ERR_SET_FRAMEMODE;
    *frame = number;
    *mode = frameMode;
    return 0;
}

int32_t def_ParseItem_Settings(DEF_t* def, INI_ITEM_t* item) {
    if (ini_IsItem(item, "initaction"))
        return ini_GetValue(item->value, &def->initAction) == 0 ? 0 : ERR_SET_VALUE;
    if (ini_IsItem(item, "homeframe"))
        return def_GetItemInitFrm(item->value, &def->homeFrame, &def->homeFrameMode);
    if (ini_IsItem(item, "zentrak"))
        return def_GetItemZKVer(item->value, &def->boardVer) == 0 ? 0 : ERR_SET_VALUE;
    if (ini_IsItem(item, "motion")) {
        // The default for moves that name no motion word; an unknown word leaves def->motion as it
        // was.
        const int32_t profile = def_GetProfile(item->value);
        if (profile == -1) return ERR_SET_VALUE;
        def->motion = profile;
        return 0;
    }
    return ERR_SET_NAME;
}

// The index into MOTION_WORDS is the MOTION_* value, as the static_assert in the header keeps. For
// example, "Smooth" gives 1.
int32_t def_GetProfile(const char* text) {
    for (int32_t profile = 0; profile < static_cast<int32_t>(std::size(MOTION_WORDS)); profile++)
        if (strcasecmp(text, MOTION_WORDS[profile]) == 0) return profile;
    return -1;
}

int32_t def_ParseItem_Limits(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (ini_GetCH(item->name, &channel) != 0) return ERR_LIM_CHANNEL;
    // A stored limit always has a non-zero speed, acceleration or rangeHigh, because of the check
    // below. Any earlier item for the channel is therefore caught here.
    if (def->limitSpeed[channel] != 0 || def->limitAccel[channel] != 0 || def->rangeHigh[channel] != 0)
        return ERR_LIM_REPEATCH;
    LimitParts parts;
    char* part = item->value;
    // Each comma-separated part is parsed in turn; the loop ends after the part that has no comma
    // behind it.
    for (char* comma = part; comma != nullptr; part = comma + 1) {
        comma = strchr(part, ',');
        if (comma != nullptr) *comma = '\0';
        if (!parse_limit(ini_RemoveSpace(part), &parts)) return ERR_LIM_VALUE;
    }
    // An item that sets nothing is refused, for example "0us/s" alone. For example, "500us/s,
    // 900us..2100us" stores speed 500, acceleration 0 and range 900..2100.
    if (parts.speed.value == 0 && parts.accel.value == 0 && !parts.low.given) return ERR_LIM_VALUE;
    def->limitSpeed[channel] = parts.speed.value;
    def->limitAccel[channel] = parts.accel.value;
    def->rangeLow[channel] = parts.low.value;
    def->rangeHigh[channel] = parts.high.value;
    return 0;
}

int32_t def_ParseItem_Names(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (ini_GetCH(item->name, &channel) != 0) return ERR_NAMES_CHANNEL;
    // An empty name marks the channel as unnamed, so a second name for it is a repeat.
    if (def->name[channel][0] != '\0') return ERR_NAMES_REPEATCH;
    const char* text = ini_RemoveSpace(item->value);
    const size_t length = strlen(text);
    // The trimmed name must have 1..47 characters to fit with its terminator.
    if (length == 0 || length >= sizeof def->name[channel]) return ERR_NAMES_VALUE;
    memcpy(def->name[channel], text, length + 1);
    return 0;
}

// For example, channel 3 named "left hip" gives "CH3 (left hip)". An unnamed or out-of-range
// channel gives just "CH3". snprintf keeps the text within CHANNEL_LABEL_SIZE.
const char* def_ChannelLabel(const DEF_t* def, int32_t channel, char* into) {
    if (channel >= 0 && channel < DEF_CHANNELS && def->name[channel][0] != '\0')
        snprintf(into, CHANNEL_LABEL_SIZE, "CH%d (%s)", channel, def->name[channel]);
    else
        snprintf(into, CHANNEL_LABEL_SIZE, "CH%d", channel);
    return into;
}

int32_t def_ParseItem_Mirror(DEF_t* def, INI_ITEM_t* item) {
    int32_t a = 0;
    int32_t b = 0;
    if (ini_GetCH(item->name, &a) != 0) return ERR_MIR_CHANNEL;
    char* parts[4] = {};
    // At most four parts: the partner and up to two centres. A fourth comma gives 0 and so
    // ERR_MIR_VALUE.
    const int32_t count = split_parts(item->value, parts, 4);
    if (count == 0) return ERR_MIR_VALUE;
    if (ini_GetCH(ini_RemoveSpace(parts[0]), &b) != 0) return ERR_MIR_CHANNEL;
    // A channel mirrored onto itself is a middle channel, with one centre; a pair has two.
    const int32_t centres = a == b ? 1 : 2;
    // Either no centre is given, and both stay 1500, or exactly as many as the pair needs. For
    // example, "CH5 = CH5, 1400us, 1600us" is refused.
    if (count != 1 && count != centres + 1) return ERR_MIR_VALUE;
    uint32_t centre[2] = {MIRROR_CENTRE_US, MIRROR_CENTRE_US};
    for (int32_t i = 1; i < count; i++)
        if (!parse_amount(parts[i], "us", &centre[i - 1]) || centre[i - 1] == 0) return ERR_MIR_VALUE;
    // Checked after parsing and before writing, so a refused line changes nothing. A channel may
    // belong to only one pair.
    if (def->mirror[a] != -1 || def->mirror[b] != -1) return ERR_MIR_REPEATCH;
    def->mirror[a] = b;
    def->mirror[b] = a;
    def->centre[a] = centre[0];
    // For a middle channel a and b are the same channel, so both writes hit it and leave
    // centre[0].
    def->centre[b] = centre[centres - 1];
    return 0;
}

int32_t def_ParseItem_Sound(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (ini_GetCH(item->name, &channel) != 0) return ERR_SND_CHANNEL;
    char* parts[3] = {};
    const int32_t count = split_parts(item->value, parts, 3);
    uint32_t low = 0;
    uint32_t high = 0;
    // For example, "CH4 = loudness, 1000us, 2000us" gives low 1000 and high 2000. Either may be
    // the larger, but neither may be 0.
    if (count != 3 || strcasecmp(ini_RemoveSpace(parts[0]), "loudness") != 0 || !parse_amount(parts[1], "us", &low) ||
        !parse_amount(parts[2], "us", &high) || low == 0 || high == 0)
        return ERR_SND_VALUE;
    // A non-zero loudHigh means the channel already has a [Sound] item.
    if (def->loudHigh[channel] != 0) return ERR_SND_REPEATCH;
    def->loudLow[channel] = low;
    def->loudHigh[channel] = high;
    return 0;
}

void def_MirrorPose(const DEF_t* def, const uint32_t given[DEF_CHANNELS], uint32_t out[DEF_CHANNELS]) {
    // Reading from the copy lets out and given be the same array, since out is written channel by
    // channel.
    uint32_t widths[DEF_CHANNELS];  // out may be the pose given
    std::copy(given, given + DEF_CHANNELS, widths);
    for (int32_t c = 0; c < DEF_CHANNELS; c++) {
        const int32_t from = def->mirror[c];
        if (from == -1) {
            out[c] = widths[c];
            continue;
        }
        if (widths[from] == 0) {
            out[c] = 0;
            continue;
        }
        // Computed in 64 bits so a width below 0 stays negative until clamped. For example, with
        // centres 1400 (channel 1) and 1600 (channel 2), a width of 1700 on channel 2 gives
        // channel 1 1400 - (1700 - 1600) = 1300.
        int64_t width = int64_t{def->centre[c]} - (int64_t{widths[from]} - def->centre[from]);
        // The partner's [Limits] range applies only when one was given.
        if (def->rangeHigh[c] != 0) width = std::clamp<int64_t>(width, def->rangeLow[c], def->rangeHigh[c]);
        // Below 1 us a width would read as none.
        out[c] = static_cast<uint32_t>(std::clamp<int64_t>(width, 1, UINT32_MAX));
    }
}
