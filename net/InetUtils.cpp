/*
 * Utility routines for a networking layer on Windows. Date-time values are counted as days since
 * 30 December 1899, with the time of day as the fraction, and are converted to and from calendar
 * fields, RFC 822 and ISO 8601 text and file times. Other routines cover a seeded xorshift
 * generator, hex, Base64, ASCII case and 1-based string helpers, ALPN wire lists, file size,
 * version and signature checks, and code-page conversion. Date routines go through SplitDate and
 * InetCombineDateTime, which keep a negative date's time of day as a positive fraction. Shared
 * state is the random state, the cached locale format settings and the trust library handle, which
 * is loaded once under TrustLock.
 */
#include "net/InetUtils.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>

#include "framework/Handles.h"
#include "framework/SysUtils.h"
#include "framework/VersionResource.h"
#include "net/InetCrypt.h"

namespace {

// Three letters per name, read at offset 3 * index: month 11 gives mo - 1 = 10 and starts at
// offset 30, "Nov". InetParseRfc822Date also searches this text for a month name.
const char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Monday comes first, matching InetDayOfWeekIndex, where index 0 is Monday.
const char kDayNames[] = "MonTueWedThuFriSatSun";
// Upper-case digits, so hex output is always upper case.
const char kHexDigits[] = "0123456789ABCDEF";
// A character's position in this alphabet is its 6-bit value, which is how the decoder's lookup
// finds it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const double kMsPerDay = 86400000.0;

// Days from 1 March of year 0 style civil arithmetic, shifted so 30 December 1899 is day 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the year before, so the leap day falls at
    // the end of the counting year.
    y -= m <= 2;
    // Floored division by 400, so negative years land in the era below rather than rounding toward
    // zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 March gives 0, and 1 April gives (153 * 1 + 2) / 5 =
    // 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The fixed offset cancels out for callers, because they always subtract kEpochDays or add it
    // back.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
// The day count of 30 December 1899 on this scale. Subtracting it makes that date day 0 and 1
// January 1900 day 2.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

// Inverse of DaysFromCivil on the same scale. Callers pass a TDateTime day plus kEpochDays.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year, which undoes the shift at the start of
    // DaysFromCivil.
    y = static_cast<int>(yy + (m <= 2));
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Whole days and milliseconds of the day; negative dates keep their time as a positive
// fraction, as the date-time convention has it.
void SplitDate(TDateTime date, int64_t& days, int64_t& ms) {
    // Truncating toward zero keeps the day signed and the fraction's size as the time of day:
    // -1.25 gives day -1 at 06:00.
    double whole = std::trunc(date);
    days = static_cast<int64_t>(whole);
    ms = std::llround(std::fabs(date - whole) * kMsPerDay);
    // Rounding can reach a whole day. For example, 2.9999999999 gives 86400000 ms, which becomes
    // day 3 at 00:00; a negative date moves one further down instead.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += date < 0 ? -1 : 1;
    }
}

// Minutes added on the time line: before 30 December 1899 the day counts down while its
// time of day still counts up, so the value itself cannot simply be shifted.
TDateTime AddMinutes(TDateTime date, int64_t minutes) {
    int64_t days, ms;
    SplitDate(date, days, ms);
    // A straight millisecond count on the time line: day -1 at 06:00 becomes -86400000 + 21600000
    // = -64800000.
    int64_t total = days * 86400000 + ms + minutes * 60000;
    int64_t day = total / 86400000;
    // Floor rather than truncation: a total of -3600000 gives day -1 with 82800000 ms (23:00), not
    // day 0 with a negative time.
    if (total % 86400000 < 0) --day;
    // Goes back through InetCombineDateTime so that a negative day has its time subtracted: day -1
    // at 23:00 gives about -1.958.
    return InetCombineDateTime(static_cast<double>(day), static_cast<double>(total - day * 86400000) / kMsPerDay);
}

int Num(const std::string& s, size_t pos, size_t len) {
    // A field that starts past the end of the text reads as 0.
    if (pos >= s.size()) return 0;
    return framework::StrToIntDef(s.substr(pos, len), 0);
}

// ---- random state ----
uint32_t gRandomState = 0;

// The performance counter (or the tick count, if the counter fails) is hashed with MD5, together
// with 8 bytes from CryptGenRandom when advapi32 loads and has all three functions. A failed
// acquire or generate only leaves those extra bytes out.
uint32_t MakeSeed() {
    TMD5Context ctx;
    Md5Init(ctx);
    LARGE_INTEGER pc{};
    uint64_t counter;
    if (QueryPerformanceCounter(&pc))
        counter = static_cast<uint64_t>(pc.QuadPart);
    else
        counter = GetTickCount();
    Md5Update(ctx, &counter, 8);

    framework::UniqueHModule advapi(LoadLibraryA("advapi32.dll"));
    if (advapi) {
        using Acquire = BOOL(WINAPI*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
        using Gen = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*);
        using Release = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
        auto acquire = framework::ProcAs<Acquire>(GetProcAddress(advapi.get(), "CryptAcquireContextW"));
        auto gen = framework::ProcAs<Gen>(GetProcAddress(advapi.get(), "CryptGenRandom"));
        auto release = framework::ProcAs<Release>(GetProcAddress(advapi.get(), "CryptReleaseContext"));
        HCRYPTPROV prov = 0;
        if (acquire && gen && release && acquire(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
            uint8_t extra[8];
            if (gen(prov, sizeof extra, extra)) Md5Update(ctx, extra, sizeof extra);
            release(prov, 0);
        }
    }
    uint8_t digest[16];
    Md5Final(digest, ctx);
    // Takes the first non-zero word among twelve overlapping 4-byte windows of the digest. A zero
    // seed would keep the xorshift state at zero forever.
    for (int i = 0; i < 12; ++i) {
        uint32_t v;
        std::memcpy(&v, digest + i, 4);
        if (v) return v;
    }
    // Fixed non-zero fallback, used only when all twelve windows are zero.
    return 0x92D68CA2;
}

// ---- trust library, kept until the process ends ----
HMODULE gWinTrust = nullptr;
// A function-local static, so the lock exists on first use whatever order static objects are built
// in.
TInetCriticalSection& TrustLock() {
    static TInetCriticalSection cs;
    return cs;
}

std::wstring WideOf(const std::string& s) { return framework::AnsiToWide(s); }

// ---- format settings ----
std::string LocaleText(LCID Locale, LCTYPE Type, const char* Default) {
    char buf[256];
    // GetLocaleInfoA's count includes the terminating null, so 1 means empty text and 0 means
    // failure; both give Default.
    const int n = GetLocaleInfoA(Locale, Type, buf, sizeof buf);
    return n > 1 ? std::string(buf, size_t(n - 1)) : std::string(Default);
}

// Reads from the calling thread's locale. Month and day names have no default and stay empty when
// the locale lacks them.
TInetFormatSettings LoadFormatSettings() {
    const LCID lc = GetThreadLocale();
    TInetFormatSettings f;
    f.DateSeparator = LocaleText(lc, LOCALE_SDATE, "/");
    f.TimeSeparator = LocaleText(lc, LOCALE_STIME, ":");
    f.ShortDateFormat = LocaleText(lc, LOCALE_SSHORTDATE, "M/d/yyyy");
    f.LongDateFormat = LocaleText(lc, LOCALE_SLONGDATE, "dddd, MMMM d, yyyy");
    f.ShortTimeFormat = LocaleText(lc, LOCALE_SSHORTTIME, "h:mm tt");
    f.LongTimeFormat = LocaleText(lc, LOCALE_STIMEFORMAT, "h:mm:ss tt");
    f.TimeAMString = LocaleText(lc, LOCALE_S1159, "AM");
    f.TimePMString = LocaleText(lc, LOCALE_S2359, "PM");
    f.DecimalSeparator = LocaleText(lc, LOCALE_SDECIMAL, ".");
    f.ThousandSeparator = LocaleText(lc, LOCALE_STHOUSAND, ",");
    // Index 0 is January for both the abbreviated and the full month names.
    for (int i = 0; i < 12; ++i) {
        f.ShortMonthNames[i] = LocaleText(lc, LOCALE_SABBREVMONTHNAME1 + i, "");
        f.LongMonthNames[i] = LocaleText(lc, LOCALE_SMONTHNAME1 + i, "");
    }
    // The locale day constants start with Monday, so index 0 is Monday, as in kDayNames.
    for (int i = 0; i < 7; ++i) {
        f.ShortDayNames[i] = LocaleText(lc, LOCALE_SABBREVDAYNAME1 + i, "");
        f.LongDayNames[i] = LocaleText(lc, LOCALE_SDAYNAME1 + i, "");
    }
    return f;
}

TInetFormatSettings& FormatSettings() {
    // Loaded on the first call. InetInitFormatSettings later overwrites this same object, so
    // references already handed out see the new values.
    static TInetFormatSettings f = LoadFormatSettings();
    return f;
}
// Filled at start-up, on the thread that starts the program.
[[maybe_unused]] const bool gFormatSettingsFilled = (FormatSettings(), true);

}  // namespace

// ---- Format settings ------------------------------------------------------------------------

void InetInitFormatSettings() { FormatSettings() = LoadFormatSettings(); }

// Returns a reference to the shared object, not a copy.
const TInetFormatSettings& InetFormatSettings() { return FormatSettings(); }

// ---- Time -----------------------------------------------------------------------------------

uint32_t InetCurrentThreadId() { return GetCurrentThreadId(); }
uint32_t InetTickCount() { return GetTickCount(); }
// Unsigned subtraction survives the 32-bit tick wrap: Start 0xFFFFFF00 and End 0x100 give 0x200.
uint32_t InetTickDiff(uint32_t Start, uint32_t End) { return End - Start; }

// Minutes that take local time to UTC, including whichever standard or daylight part is in force
// now. Returns 0 when the zone cannot be read.
int32_t InetTimeZoneBias() {
    TIME_ZONE_INFORMATION tz{};
    switch (GetTimeZoneInformation(&tz)) {
        case TIME_ZONE_ID_STANDARD: return tz.Bias + tz.StandardBias;
        case TIME_ZONE_ID_DAYLIGHT: return tz.Bias + tz.DaylightBias;
        case TIME_ZONE_ID_UNKNOWN: return tz.Bias;
        default: return 0;
    }
}

// The sign is the reverse of the bias: a bias of -90 gives "+0130", 300 gives "-0500", and 0 gives
// "+0000".
std::string InetZoneText(int32_t Bias) {
    int32_t a = Bias < 0 ? -Bias : Bias;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%.2d%.2d", Bias <= 0 ? "+" : "-", a / 60, a % 60);
    return buf;
}

std::string InetTimeZoneText() { return InetZoneText(InetTimeZoneBias()); }

bool InetTryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Accepts years 1 to 9999 only. 29 February 1900 fails because 1900 is not a leap year.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
    int dim = kDays[Month - 1] + (Month == 2 && IsLeap(Year) ? 1 : 0);
    if (Day > dim) return false;
    // 1 January 1900 gives 2.0.
    Date = static_cast<double>(DaysFromCivil(Year, Month, Day) - kEpochDays);
    return true;
}

bool InetTryEncodeTime(int Hour, int Min, int Sec, TDateTime& Time) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59) return false;
    // Whole seconds only: 12:00:00 gives 0.5.
    Time = (Hour * 3600.0 + Min * 60.0 + Sec) / 86400.0;
    return true;
}

// Pairs with SplitDate: day -1 and time 0.25 give -1.25, which SplitDate reads back as day -1 at
// 06:00.
TDateTime InetCombineDateTime(TDateTime Date, TDateTime Time) { return Date < 0 ? Date - Time : Date + Time; }

void InetDecodeDateTime(TDateTime Date, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec) {
    int64_t days, ms;
    SplitDate(Date, days, ms);
    CivilFromDays(days + kEpochDays, Year, Month, Day);
    // Milliseconds are dropped, not rounded; SplitDate has already rounded to the millisecond.
    int64_t s = ms / 1000;
    Hour = static_cast<int>(s / 3600);
    Min = static_cast<int>(s / 60 % 60);
    Sec = static_cast<int>(s % 60);
}

int InetDayOfWeekIndex(TDateTime Date) {
    int64_t days, ms;
    SplitDate(Date, days, ms);
    // Day 2 (1 January 1900) was a Monday; a floored remainder keeps older dates in range.
    int64_t r = (days - 2) % 7;
    return static_cast<int>(r < 0 ? r + 7 : r);
}

TDateTime InetNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    TDateTime d = 0, t = 0;
    InetTryEncodeDate(st.wYear, st.wMonth, st.wDay, d);
    InetTryEncodeTime(st.wHour, st.wMinute, st.wSecond, t);
    // Adds the parts directly rather than through InetCombineDateTime, since the local date is
    // after 1899. If an encode fails, that part stays 0.
    return d + t + st.wMilliseconds / kMsPerDay;
}

std::string InetRfc822DateText(TDateTime Date, bool WithZone) {
    int y, mo, d, h, mi, s;
    InetDecodeDateTime(Date, y, mo, d, h, mi, s);
    char buf[64];
    // For example "Sun, 06 Nov 1994 08:49:37": the weekday name comes from the computed index and
    // the month name from the 1-based month.
    std::snprintf(buf, sizeof buf, "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d", kDayNames + 3 * InetDayOfWeekIndex(Date),
                  d, kMonthNames + 3 * (mo - 1), y, h, mi, s);
    std::string r = buf;
    // The zone is the machine's current offset, whatever the offset was at Date.
    if (WithZone) r += " " + InetTimeZoneText();
    return r;
}

// Reads fixed columns once the day is padded: day at 5, month at 8, year at 12, time at 17, 20 and
// 23, zone sign at 26, zone hours at 27 and zone minutes at 29. Returns 0 when the date part
// cannot be read.
TDateTime InetParseRfc822Date(const std::string& Text, bool ToLocal) {
    // Text of 16 characters or fewer cannot hold the year. The 0 returned is also the value of 30
    // December 1899.
    if (Text.size() <= 16) return 0;
    std::string s = Text;
    if (s[6] == ' ') s.insert(5, "0");  // one-digit day: "Sun, 6 Nov 1994"
    int day = Num(s, 5, 2);
    size_t pos = std::string(kMonthNames).find(s.substr(8, 3));
    // The pos % 3 test rejects matches that straddle two names, such as "anF" found at offset 1.
    if (pos == std::string::npos || pos % 3 != 0) return 0;
    int month = static_cast<int>(pos / 3) + 1;
    int year = Num(s, 12, 4);
    TDateTime date;
    if (!InetTryEncodeDate(year, month, day, date)) return 0;
    // The time is read only when the seconds column exists. An invalid time leaves the date at
    // midnight.
    if (s.size() > 24) {
        TDateTime t;
        if (InetTryEncodeTime(Num(s, 17, 2), Num(s, 20, 2), Num(s, 23, 2), t)) date = InetCombineDateTime(date, t);
    }
    if (ToLocal && s.size() > 28) {
        int64_t shift = 0;
        char sign = s[26];
        if (sign == '+' || sign == '-') {
            // Hours and minutes of the offset: zones such as +0545 have more than half hours.
            int offMin = s.size() > 30 ? Num(s, 29, 2) : 0;
            int minutes = Num(s, 27, 2) * 60 + (offMin >= 0 && offMin < 60 ? offMin : 0);
            shift = sign == '+' ? -minutes : minutes;
        }
        // Removes the text's offset to reach UTC, then subtracts the machine bias. "+0545" with a
        // bias of -60 gives -345 + 60 = -285 minutes. "GMT" or any other zone name gives a shift
        // of 0, so only the bias applies.
        date = AddMinutes(date, shift - InetTimeZoneBias());
    }
    return date;
}

std::string InetIso8601Text(TDateTime Date, bool WithZone) {
    int y, mo, d, h, mi, s;
    InetDecodeDateTime(Date, y, mo, d, h, mi, s);
    char buf[64];
    // For example "1994-11-06T08:49:37". The zone, when asked for, is appended with no colon, as
    // in "+0100".
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", y, mo, d, h, mi, s);
    std::string r = buf;
    if (WithZone) r += InetTimeZoneText();
    return r;
}

TDateTime InetFileTimeToDate(const FILETIME& Time) {
    uint64_t v = uint64_t(Time.dwHighDateTime) << 32 | Time.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks, so dividing by the ticks in a day gives days, and
    // subtracting moves the origin to day 0 of TDateTime. No time-zone shift is applied.
    return static_cast<double>(v) / 864000000000.0 - 109205.0;
}

// ---- Random ---------------------------------------------------------------------------------

uint32_t InetRandom(uint32_t N) {
    // Seeded lazily on the first call. The state never returns to zero, because xorshift maps any
    // non-zero value to a non-zero value.
    if (gRandomState == 0) gRandomState = MakeSeed();
    uint32_t s = gRandomState;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    gRandomState = s;
    // Multiply-shift maps the state into 0 to N - 1: N = 6 with s = 0x80000000 gives 3, and N = 0
    // always gives 0.
    return static_cast<uint32_t>((uint64_t(N) * s) >> 32);
}

// ---- Text -----------------------------------------------------------------------------------

std::string InetBytesToHex(const void* Data, ptrdiff_t Len) {
    std::string r;
    // A null pointer or a length of zero or less gives an empty string.
    if (!Data || Len <= 0) return r;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    // Two characters per byte: {0x0A, 0xFF} gives "0AFF".
    r.reserve(size_t(Len) * 2);
    for (ptrdiff_t i = 0; i < Len; ++i) {
        r += kHexDigits[p[i] >> 4];
        r += kHexDigits[p[i] & 15];
    }
    return r;
}

std::string InetBytesToHex(const std::string& Data) { return InetBytesToHex(Data.data(), ptrdiff_t(Data.size())); }

// The separator goes only between bytes: "0A:FF".
std::string InetBytesToHexSep(const void* Data, ptrdiff_t Len, char Sep) {
    std::string r;
    if (!Data || Len <= 0) return r;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    for (ptrdiff_t i = 0; i < Len; ++i) {
        if (i) r += Sep;
        r += kHexDigits[p[i] >> 4];
        r += kHexDigits[p[i] & 15];
    }
    return r;
}

int InetHexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    // Only meaningful for characters InetIsHexDigit accepts: 'A' and 'a' have low nibble 1, giving
    // 10, and 'F' and 'f' give 15.
    return (static_cast<unsigned char>(C) & 15) + 9;
}

bool InetIsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

std::string InetBase64Encode(const void* Data, size_t Len) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    std::string r;
    // Four characters per started group of three bytes: 4 bytes give 8 characters.
    r.reserve((Len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= Len; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        r += kBase64[v >> 18];
        r += kBase64[(v >> 12) & 63];
        r += kBase64[(v >> 6) & 63];
        r += kBase64[v & 63];
    }
    // One leftover byte: 'M' (0x4D) gives "TQ==".
    if (Len - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        r += kBase64[v >> 18];
        r += kBase64[(v >> 12) & 63];
        r += "==";
    } else if (Len - i == 2) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        r += kBase64[v >> 18];
        r += kBase64[(v >> 12) & 63];
        r += kBase64[(v >> 6) & 63];
        r += '=';
    }
    return r;
}

std::string InetBase64Encode(const std::string& Data) { return InetBase64Encode(Data.data(), Data.size()); }

bool InetBase64Decode(const std::string& Text, std::string& Data) {
    // Data is cleared first and stays empty on any failure.
    Data.clear();
    std::string s;
    s.reserve(Text.size());
    for (char c : Text)
        if (c != '\r' && c != '\n') s += c;
    if (s.size() % 4 != 0) return false;
    auto value = [](char c) -> int {
        // '\0' is excluded because strchr would match the alphabet's terminator.
        const char* p = c ? std::strchr(kBase64, c) : nullptr;
        return p ? int(p - kBase64) : -1;
    };
    std::string out;
    out.reserve(s.size() / 4 * 3);
    for (size_t i = 0; i < s.size(); i += 4) {
        // Padding is accepted only in the final group.
        bool last = i + 4 == s.size();
        int a = value(s[i]), b = value(s[i + 1]);
        if (a < 0 || b < 0) return false;
        char c3 = s[i + 2], c4 = s[i + 3];
        if (c3 == '=') {
            // "xx==": one byte, and only at the very end.
            if (c4 != '=' || !last) return false;
            out += char(a << 2 | b >> 4);
            break;
        }
        int c = value(c3);
        if (c < 0) return false;
        if (c4 == '=') {
            if (!last) return false;
            out += char(a << 2 | b >> 4);
            // "TWE=" gives 'M' (19 << 2 | 22 >> 4 = 77), then 'a' (6 << 4 | 4 >> 2 = 97).
            out += char((b & 15) << 4 | c >> 2);
            break;
        }
        int d = value(c4);
        if (d < 0) return false;
        out += char(a << 2 | b >> 4);
        out += char((b & 15) << 4 | c >> 2);
        out += char((c & 3) << 6 | d);
    }
    Data = std::move(out);
    return true;
}

// Invalid text and empty text both give an empty string.
std::string InetBase64Decode(const std::string& Text) {
    std::string r;
    InetBase64Decode(Text, r);
    return r;
}

// Skips leading spaces only and takes digits with no sign, stopping at the first non-digit. A null
// pointer or "abc" gives 0.
int64_t InetParseDecimal(const char* P) {
    if (!P) return 0;
    while (*P == ' ') ++P;
    int64_t v = 0;
    const int64_t max = std::numeric_limits<int64_t>::max();
    for (; *P >= '0' && *P <= '9'; ++P) {
        int digit = *P - '0';
        // Saturates at the int64 maximum and stays there for any further digits.
        v = v > (max - digit) / 10 ? max : v * 10 + digit;
    }
    return v;
}

std::string InetIntToText(int64_t V) { return std::to_string(V); }

std::string InetTrimBlanks(const std::string& S) { return framework::Trim(S); }

std::string InetAsciiLower(const std::string& S) {
    std::string r = S;
    // Changes ASCII letters only; bytes of 128 and above are left alone, with no locale involved.
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

std::string InetAsciiUpper(const std::string& S) {
    std::string r = S;
    InetAsciiUpperInPlace(r);
    return r;
}

void InetAsciiUpperInPlace(std::string& S) {
    for (char& c : S)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
}

int InetTextCompare(const std::string& A, const std::string& B) {
    // Case-insensitive for ASCII only, because both sides are lowered before the byte comparison.
    return InetStrCompare(InetAsciiLower(A), InetAsciiLower(B));
}

int InetStrCompare(const std::string& A, const std::string& B) {
    // char_traits<char> compares bytes as unsigned, so bytes above 127 sort after ASCII. The
    // result is normalised to -1, 0 or 1.
    int r = A.compare(B);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

size_t InetZStrLength(const char* S) { return S ? std::strlen(S) : 0; }

size_t InetFindFrom(const std::string& Sub, const std::string& S, size_t Offset) {
    // Offset and result are 1-based, and 0 means not found. Finding "b" in "abcb" from 3 searches
    // from index 2, finds index 3 and returns 4.
    if (Sub.empty() || Offset == 0) return 0;
    size_t p = S.find(Sub, Offset - 1);
    return p == std::string::npos ? 0 : p + 1;
}

bool InetStartsText(const std::string& Text, const std::string& Prefix) {
    // Case-insensitive prefix test; an empty prefix is always true.
    return Text.size() >= Prefix.size() && InetTextCompare(Text.substr(0, Prefix.size()), Prefix) == 0;
}

bool InetContainsZ(const char* S, const char* Sub) { return S && Sub && std::strstr(S, Sub) != nullptr; }

size_t InetSplice(const std::string& Source, size_t SourceOffset, std::string& Dest, size_t Count, size_t DestPos) {
    // DestPos is 1-based while SourceOffset is 0-based. Source "hello", offset 1, Count 10, Dest
    // "ab", DestPos 2 copies 4 bytes and gives "aello".
    if (DestPos == 0 || SourceOffset >= Source.size()) return 0;
    Count = std::min(Count, Source.size() - SourceOffset);
    if (Count == 0) return 0;
    // DestPos + Count - 1 must not wrap round to a small size: nothing fits that far.
    if (DestPos - 1 > Dest.max_size() - Count) return 0;
    // Dest grows with zero bytes when the copy ends past its end.
    if (Dest.size() < DestPos + Count - 1) Dest.resize(DestPos + Count - 1);
    std::memcpy(&Dest[DestPos - 1], Source.data() + SourceOffset, Count);
    return Count;
}

void InetMoveWithin(std::string& S, size_t From, size_t To, size_t Count) {
    if (From >= S.size() || To >= S.size()) return;
    // Clipped so neither range runs past the end, so S never grows; memmove allows the ranges to
    // overlap.
    Count = std::min({Count, S.size() - From, S.size() - To});
    std::memmove(&S[To], S.data() + From, Count);
}

// Swaps the two low bytes and keeps the high word: 0x12345678 gives 0x12347856.
uint32_t InetSwapWord(uint32_t V) { return (V & 0xFFFF0000u) | (V & 0xFF) << 8 | (V >> 8 & 0xFF); }
// Low is masked to 16 bits; bits of High above 16 shift out of the 32-bit result.
uint32_t InetPackWords(uint32_t Low, uint32_t High) { return High << 16 | (Low & 0xFFFF); }
uint32_t InetHighWord(uint32_t V) { return V >> 16; }

// A null exception gives empty text; otherwise the message is trimmed.
std::string InetExceptionText(const std::exception* E) { return E ? framework::Trim(E->what()) : std::string(); }

// ---- Hosts ----------------------------------------------------------------------------------

std::string InetBracketHost(const std::string& Host) {
    // Brackets only text with a colon and no dot or bracket: "::1" becomes "[::1]", while "host"
    // and "[::1]" are returned unchanged.
    if (Host.find('.') != std::string::npos || Host.find('[') != std::string::npos ||
        Host.find(':') == std::string::npos)
        return Host;
    return "[" + Host + "]";
}

std::string InetHostAndPort(const std::string& Host, const std::string& Port) {
    // "::1" with port "443" gives "[::1]:443".
    return InetBracketHost(Host) + ":" + Port;
}

// ---- ALPN -----------------------------------------------------------------------------------

int InetAlpnWireToList(const uint8_t* Buffer, size_t Len, framework::TStringList* List) {
    if (!List) return 0;
    // The list is cleared even when the buffer is null.
    List->Clear();
    if (!Buffer) return 0;
    size_t i = 0;
    while (i < Len) {
        size_t n = Buffer[i];
        // A zero-length entry, or one running past Len, returns 0, but names read before it stay
        // in the list.
        if (n == 0 || i + 1 + n > Len) return 0;
        List->Add(std::string(reinterpret_cast<const char*>(Buffer + i + 1), n));
        i += 1 + n;
    }
    // {2,'h','2',8,"http/1.1"} gives the names "h2" and "http/1.1" and returns 2.
    return List->Count();
}

// Joins with commas, as in "h2,http/1.1". On malformed input it still joins the names read before
// the bad entry.
std::string InetAlpnWireToCsv(const uint8_t* Buffer, size_t Len) {
    framework::TStringList list;
    InetAlpnWireToList(Buffer, Len, &list);
    std::string r;
    for (int i = 0; i < list.Count(); ++i) {
        if (i) r += ',';
        r += list[i];
    }
    return r;
}

size_t InetAlpnListToWire(const framework::TStringList* List, std::vector<uint8_t>& Wire) {
    Wire.clear();
    if (!List) return 0;
    for (int i = 0; i < List->Count(); ++i) {
        const std::string& name = (*List)[i];
        // Empty names are skipped rather than written as zero-length entries, which
        // InetAlpnWireToList would reject.
        if (name.empty()) continue;
        // One length byte: a longer name would wrap and corrupt the list.
        if (name.size() > 255) {
            Wire.clear();
            return 0;
        }
        Wire.push_back(static_cast<uint8_t>(name.size()));
        Wire.insert(Wire.end(), name.begin(), name.end());
    }
    // Returns the byte count; it is 0 for a null list, an all-empty list or a name over 255 bytes.
    return Wire.size();
}

// ---- Files ----------------------------------------------------------------------------------

std::string InetLongPath(const std::string& Path) {
    // Short paths and paths already prefixed are returned unchanged. A UNC path "\\server\share"
    // becomes "\\?\UNC\server\share".
    if (Path.size() < 241 || Path.rfind("\\\\?\\", 0) == 0) return Path;
    if (Path.rfind("\\\\", 0) == 0) return "\\\\?\\UNC\\" + Path.substr(2);
    return "\\\\?\\" + Path;
}

bool InetFileInfo(const std::string& Name, int64_t& Size, TDateTime& Date) {
    // The failure values -1 and 0 are set before the lookup, so a false return leaves them.
    Size = -1;
    Date = 0;
    WIN32_FIND_DATAW fd{};
    framework::UniqueFindHandle h(FindFirstFileW(WideOf(InetLongPath(Name)).c_str(), &fd));
    if (!h) return false;
    // The 64-bit size is built from its two 32-bit halves.
    Size = int64_t(uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow);
    Date = InetFileTimeToDate(fd.ftLastWriteTime);
    return true;
}

int64_t InetFileSizeOf(const std::string& Name) {
    int64_t size;
    TDateTime date;
    InetFileInfo(Name, size, date);
    return size;
}

bool InetFileVersionStrings(const std::string& FileName, std::string& Version, std::string& Description) {
    return InetFileVersionStrings(framework::AnsiToWide(FileName), Version, Description);
}

bool InetFileVersionStrings(const std::wstring& FileName, std::string& Version, std::string& Description) {
    Version.clear();
    Description.clear();
    std::string data;
    if (!framework::ReadVersionResource(FileName, data)) return false;
    // This key is used when the resource has no translation entry.
    std::wstring key = L"040904E4";
    uint32_t translation = 0;
    if (framework::VersionTranslation(data, translation)) {
        WORD lang = LOWORD(translation), cp = HIWORD(translation);
        // A zero language or code page is replaced with a fixed default.
        if (lang == 0) lang = 1033;
        if (cp == 0) cp = 1252;
        wchar_t buf[16];
        // Builds the key as eight lower-case hex digits, language first and then code page.
        std::swprintf(buf, 16, L"%.4x%.4x", lang, cp);
        key = buf;
    }
    const std::wstring table = L"\\StringFileInfo\\" + key + L"\\";
    framework::VersionText(data, table + L"FileDescription", Description);
    // Returns true only when FileVersion is found; the description is filled when present.
    return framework::VersionText(data, table + L"FileVersion", Version);
}

std::string InetTrustResultText(LONG Result) {
    switch (static_cast<DWORD>(Result)) {
        case 0: return "Trusted Code";
        case 0x80092026: return "Local Security Options Prevent Verification";
        case 0x80096010: return "Code has been Modified";
        case 0x800B0001: return "Trust Provider Unknown";
        case 0x800B0002: return "Trust Provider Action Unknown";
        case 0x800B0003: return "Trust Provider Form Unknown";
        case 0x800B0004: return "Not Trusted Code";
        case 0x800B0100: return "Unsigned Code";
        case 0x800B0101: return "Signed Code But Certificate Expired";
        case 0x800B0109: return "Signed Code But Certificate Root Not Trusted";
        case 0x800B010A: return "Signed Code But Certificate Chain Not Trusted";
        case 0x800B010D: return "Signed Code But With Untrusted Test Certificate";
        case 0x800B0111: return "Certificate Marked as Untrusted by the User";
        // Codes with no text of their own fall back to the system's message for the code.
        default: return "Trust Error: " + framework::SysErrorMessage(static_cast<DWORD>(Result));
    }
}

LONG InetVerifyTrust(const std::string& FileName, bool HashOnly, bool Lifetime, std::string& Text) {
    using VerifyFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
    VerifyFn verify = nullptr;
    {
        // The lock covers only loading the library and finding the function; the verify call
        // itself runs unlocked.
        TInetLock lock(TrustLock());
        if (!gWinTrust) gWinTrust = LoadLibraryA("WINTRUST.DLL");
        if (!gWinTrust) {
            Text = "WINTRUST.DLL Not Found";
            // -1 marks this function's own failures, kept apart from the codes WinVerifyTrust
            // returns.
            return -1;
        }
        verify = framework::ProcAs<VerifyFn>(GetProcAddress(gWinTrust, "WinVerifyTrust"));
    }
    if (!verify) {
        Text = "WinVerifyTrust Not Found";
        return -1;
    }
    std::wstring wide = WideOf(FileName);
    // A missing file is reported here with its name, instead of as a trust code.
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Text = "Program File Not Found - " + FileName;
        return -1;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // With a state action of 0 no verification state is kept, so there is none to close
    // afterwards.
    data.dwStateAction = 0;
    // Revocation is never checked; HashOnly and Lifetime each add their own flag.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | (HashOnly ? WTD_HASH_ONLY_FLAG : 0) |
                       (Lifetime ? WTD_LIFETIME_SIGNING_FLAG : 0);
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG r = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    Text = InetTrustResultText(r);
    return r;
}

// ---- Code pages -----------------------------------------------------------------------------

UINT InetAnsiCodePage() {
    // Read once on the first call; later changes to the system code page are not seen.
    static const UINT cp = GetACP();
    return cp;
}

std::string InetWideToAnsi(const std::wstring& Text, UINT CodePage) {
    if (Text.empty()) return {};
    if (CodePage == 0) CodePage = InetAnsiCodePage();
    // The first call sizes the output and the second converts. Any failure gives empty text, the
    // same as empty input.
    int n = WideCharToMultiByte(CodePage, 0, Text.data(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string r(size_t(n), '\0');
    n = WideCharToMultiByte(CodePage, 0, Text.data(), int(Text.size()), &r[0], n, nullptr, nullptr);
    if (n <= 0) return {};
    r.resize(size_t(n));
    return r;
}

std::wstring InetAnsiToWide(const std::string& Text, UINT CodePage) {
    if (Text.empty()) return {};
    if (CodePage == 0) CodePage = InetAnsiCodePage();
    int n = MultiByteToWideChar(CodePage, 0, Text.data(), int(Text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring r(size_t(n), L'\0');
    n = MultiByteToWideChar(CodePage, 0, Text.data(), int(Text.size()), &r[0], n);
    if (n <= 0) return {};
    r.resize(size_t(n));
    return r;
}

std::string InetConvertCodePage(const std::string& Text, UINT FromCodePage, UINT ToCodePage) {
    // Identical code pages return the text unchanged, with no check that it is valid.
    if (Text.empty() || FromCodePage == ToCodePage) return Text;
    std::wstring wide = InetAnsiToWide(Text, FromCodePage);
    // A failed decode gives an empty result rather than passing the text through.
    if (wide.empty()) return {};
    return InetWideToAnsi(wide, ToCodePage);
}

std::string InetToUtf8(const std::string& Text, UINT CodePage) {
    // A CodePage of 0 means the ANSI code page, here and in InetFromUtf8.
    return InetConvertCodePage(Text, CodePage ? CodePage : InetAnsiCodePage(), CP_UTF8);
}

std::string InetFromUtf8(const std::string& Text, UINT CodePage) {
    return InetConvertCodePage(Text, CP_UTF8, CodePage ? CodePage : InetAnsiCodePage());
}
