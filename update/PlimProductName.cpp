// Software identification (PlimFct.h): the product name a user knows a program by, derived
// from its version resource, its file and folder names and the product table.
#include "update/PlimFct.h"

#include <algorithm>

#include "foundation/UnicodeUtils.h"
#include "foundation/Version.h"
#include "framework/SysUtils.h"
#include "update/PlimRules.h"
#include "update/ProductTable.h"

using framework::AnsiLowerCase;
using framework::ExtractFilePath;
using framework::Trim;
using framework::TStringList;
using plim::FindPackage;
using plim::ReplaceAll;
using plim::SpelledBaseName;
using plim::TFixedName;

namespace {

// Pseudo-keys: a software package rather than a file.
const TFixedName kPackages[] = {
    {"CCCP", "Combined Community Codec Pack", "CCCP Project"},
    {"QTA", "QuickTime Alternative", "QuickTime Alternative Team"},
    {"QTL", "QuickTime Lite", "QuickTime Lite Team"},
    {"KLITE", "K-Lite Codec Pack", "K-Lite Codec Pack Team"},
    {"KLITE64", "K-Lite Codec Pack (64-Bits)", "K-Lite Codec Pack Team"},
    {"KLITEMEGA", "K-Lite Codec Pack (Mega)", "K-Lite Codec Pack Team"},
    {"OPENHASHTAB", "OpenHashTab", ""},
    {"HASHTAB", "HashTab", "Implbits Software"},
    {"QTTABBAR", "QtTabBar", ""},
};

// The last blank-separated word of R, when R has more than one.
std::string LastWord(const std::string& R) { return GetToken(R, TokenCount(R, " ") - 1, " "); }

bool IsVersionWord(const std::string& w) {
    if (w.empty()) return false;
    for (size_t i = 1; i < w.size(); ++i)
        if (!((w[i] >= '0' && w[i] <= '9') || w[i] == '.')) return false;
    if (w.find('.') == std::string::npos && w.size() >= 4) return false;
    const char c = w[0];
    return (c >= '0' && c <= '9') || c == '.' || c == 'V' || c == 'v';
}

std::string DropLastChars(const std::string& s, size_t n) { return s.substr(0, s.size() - std::min(n, s.size())); }

// The name of the folder that holds the file.
std::string ParentFolderName(const std::string& Path) {
    return framework::ExtractFileName(framework::ExcludeTrailingPathDelimiter(ExtractFilePath(Path)));
}

}  // namespace

const TFixedName* plim::FindPackage(const std::string& FileName) {
    for (const auto& p : kPackages)
        if (FileName == p.Key) return &p;
    return nullptr;
}

std::string plim::SpelledBaseName(const std::string& Path) { return ExtractFileBaseName(SpelledLongName(Path)); }

std::string GetFileProductName(const std::string& FileName) {
    if (const TFixedName* package = FindPackage(FileName)) return package->Product;

    const std::string path = RedirectSystem32Path(FileName);
    FileVersionInfoRec rec;
    ReadFileVersionInfo(path, rec);
    return plim::DeriveProductName(path, rec);
}

namespace {

using plim::TProductWork;

// Which of the description, product and internal names reads as the name a user knows: a
// short product name, unless the description says more without repeating it; an over-long
// choice gives way to the internal name.
void ChooseRawName(TProductWork& W) {
    const std::string& FD = W.Rec.FileDescription;
    const std::string& PN = W.Rec.ProductName;
    const std::string& InName = W.Rec.InternalName;
    std::string& R = W.R;
    const int fdn = TokenCount(ReplaceAll(FD, " - ", "-"), " -");
    const int pnn = TokenCount(ReplaceAll(PN, " - ", "-"), " ");
    const int inn = TokenCount(InName, " ");
    if (pnn > 0 && pnn < 5) R = PN;
    const bool describesMore =
        (fdn >= pnn && FD.find('(') == std::string::npos) ? true : R.find('\xAE') != std::string::npos;
    const bool shortEnough = fdn < 4 ? true : fdn > 4 ? false : !framework::SameText(PN, W.Base);
    const bool notARepeat = (framework::SameText(W.Base, "updater") || framework::SameText(PN, "shockwave"))
                                ? true
                                : !(!PN.empty() && FD.compare(0, PN.size(), PN) == 0);
    if (fdn > 0 && describesMore && shortEnough && notARepeat) R = FD;
    if (R.empty()) {
        if (inn > 0) R = InName;
        if (pnn > 0) R = PN;
        if (fdn > 0) R = FD;
    }
    if (inn > 0 && TokenCount(R, " ") > 6) R = InName;
}

// A few programs without any name in their resource are known by file and folder alone; the
// answer is final (not even the bitness suffix follows).
bool NameByBaseAlone(const TProductWork& W, std::string& Name) {
    if (!W.R.empty()) return false;
    if (framework::SameText(W.Base, "gswin32") && StrContainsText("gs", W.Dir)) Name = "GPL Ghostscript";
    else if (framework::SameText(W.Base, "nsis")) Name = "NSIS";
    else if (framework::SameText(W.Base, "EAC") && framework::SameText(ParentFolderName(W.Path), "Exact Audio Copy"))
        Name = "Exact Audio Copy";
    return !Name.empty();
}

// A maker whose resource strings came out garbled ("?" for characters of another code page).
void DropGarbledMarks(TProductWork& W) {
    if (W.R.find('?') != std::string::npos && StrContainsText("auslogics", ReplaceAll(W.Rec.CompanyName, "?", "")))
        W.R = ReplaceAll(W.R, "?", "");
}

// A web address or a resource template's placeholder instead of a name.
void ReplaceNonNames(TProductWork& W) {
    const std::string& PN = W.Rec.ProductName;
    if (StrStartsText(W.R, "http://") && !StrContainsText("http://", PN)) W.R = PN;
    if (W.R == "File Description") W.R = PN;
}

// Decorations that are no part of a name: bitness, trailing version words, trademarks,
// installer and executable wording, quotes, platform suffixes.
void StripDecorations(TProductWork& W) {
    const std::string& FD = W.Rec.FileDescription;
    const std::string& PN = W.Rec.ProductName;
    const std::string& OF = W.Rec.OriginalFilename;
    std::string& R = W.R;
    R = StrRemovePrefixText(R, "_4dots");
    // A trailing bitness group, when it is the only parenthesis at the end.
    if (TokenCount(R, " ") > 1) {
        size_t a = 0;
        for (const char* mark : {"(16", "(32", "(64"}) {
            const size_t at = R.find(mark);
            if (at != std::string::npos) a = std::max(a, at + 1);
        }
        const size_t close = R.find(')');
        if (a > 0 && close != std::string::npos && close == R.size() - 1) R = Trim(R.substr(0, a - 1));
    }
    // Two tools of one author name their generation by the file version's major.
    if (StrStartsText(R, "FixWin")) R = FD;
    if (StrStartsText(R, "Ultimate Windows Tweaker") || StrStartsText(R, "FixWin")) {
        if (TokenCount(R, " ") > 1 && IsVersionWord(LastWord(R))) R = Trim(DropLastChars(R, LastWord(R).size()));
        R += " " + std::to_string(TPlimVersion(W.Rec.FileVersion).Major);
    }
    // A trailing version word, except where the number is part of the name.
    if (TokenCount(R, " ") > 1) {
        const std::string word = LastWord(R);
        if (IsVersionWord(word) && !framework::SameText(R, "DVD Flick v2") &&
            !StrStartsText(R, "Ultimate Windows Tweaker") && !StrStartsText(R, "FixWin") &&
            !StrStartsText(R, "Dimension"))
            R = Trim(DropLastChars(R, word.size()));
    }
    if (StrStartsText(R, "Winmerge") &&
        (StrStartsText(W.Rec.ProductVersion, "2011.") || StrStartsText(W.Rec.ProductVersion, "0.2011.")))
        R = "WinMerge 2011";
    if (TokenCount(R, " ") > 1 && AnsiLowerCase(LastWord(R)).find("(tm)") != std::string::npos)
        R = Trim(DropLastChars(R, LastWord(R).size()));
    R = Trim(ReplaceAll(R, "\x99", ""));
    if (R.size() > 1 && R.back() == '.') R = Trim(R.substr(0, R.size() - 1));
    // An AIR application names itself in its descriptor.
    if (R.empty()) {
        const std::string descriptor = AirDescriptorPath(W.Dir);
        TStringList lines;
        if (plim::RowFileLines(plim::RowFile(descriptor), lines)) {
            FindXmlTagValue("name", lines, R);
            if (R.empty()) FindXmlTagValue("filename", lines, R);
        }
    }
    // Installers say so once.
    if ((PN.empty() || StrStartsText(FD, PN)) && StrContainsText(" installer", FD)) R = FD;
    if (StrStartsText(FD, "install ") || StrEndsText(FD, " installationsprogramm") || StrEndsText(FD, " setup") ||
        StrStartsText(OF, "setup.exe") || StrStartsText(W.Rec.InternalName, "setup") ||
        StrStartsText(OF, "bootstrapper.exe"))
        R += " installer";
    for (const char* suffix : {".exe", ".dll", ".dll loader", "MFC Application", "Application", "application file",
                               "main executable"})
        R = StrRemoveSuffixText(R, suffix);
    for (const char* prefix : {"Main executable for", "32-Bit", "64-Bit"}) R = StrRemovePrefixText(R, prefix);
    if (R.size() >= 2 && R.front() == '"' && R.back() == '"') R = R.substr(1, R.size() - 2);
    R = StrRemovePrefixText(R, "ShInstUtil - ");
    R = CleanDisplayText(R);
    for (const char* suffix :
         {"for Windows", "for Win32", "for Windows NT", "for Windows NT/2000/XP/Vista", "for Windows 98/Me/2000/XP",
          "for Windows XP", "for WindowsNT", "for Win2k/XP", "for Windows(R)", "for Windows\xAE",
          "for Windows 2000/XP", "for Windows 9x/Me/NT/2k/XP", "64-bit", "32-bit", " executable", " 64bit"})
        R = StrRemoveSuffixText(R, suffix);
    // Nothing left: the file's own name, where the code page spells it.
    if (R.empty()) R = SpelledBaseName(W.Path);
}

// The bitness a user sees in the name: a 64-bit Flash player tells it only by its file name,
// every other PE32+ image gets the suffix exactly once. Garbled or placeholder names go.
void FinishName(TProductWork& W) {
    std::string& R = W.R;
    if (StrContainsText("adobe flash player for ", R)) {
        const std::string version = ReplaceAll(plim::FixedVersionText(W.Path), ".", "_");
        if (W.Base.find("64_" + version) != std::string::npos) R += " (64 bits)";
    }
    R = Trim(R);
    bool is64 = false;
    // No name is no name, whatever the bitness.
    if (!R.empty() && IsPEImage(W.Path, is64) && is64) {
        R = StrRemoveSuffixText(R, " x64");
        R = StrRemoveSuffixText(R, " (64 bits)");
        R += " (64 bits)";
    }
    if (R == "?" || R.find("??") != std::string::npos || (!R.empty() && R[0] == '$')) R.clear();
}

}  // namespace

std::string plim::DeriveProductName(const std::string& Path, const FileVersionInfoRec& Rec) {
    TProductWork w;
    w.Path = Path;
    w.Base = ExtractFileBaseName(Path);
    w.Dir = ExtractFilePath(Path);
    w.Rec = Rec;

    ChooseRawName(w);
    std::string known;
    if (NameByBaseAlone(w, known)) return known;
    DropGarbledMarks(w);
    // The product table's three lists sit where their rows need the name: raw, after the
    // non-names are replaced, and once the decorations are gone.
    ApplyProductTableD1(w);
    ReplaceNonNames(w);
    ApplyProductTableD2(w);
    StripDecorations(w);
    ApplyProductTableD3(w);
    FinishName(w);
    return w.R;
}
