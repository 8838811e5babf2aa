// Software identification (PlimFct.h): the publisher a program is shown with, from its
// company and copyright strings through the publisher table, and the copyright stripping.
#include "update/PlimFct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/JoryUtils.h"
#include "foundation/UnicodeUtils.h"
#include "framework/SysUtils.h"
#include "update/PlimRules.h"

using framework::ExtractFilePath;
using framework::Trim;
using framework::TStringList;
using plim::FindPackage;
using plim::TFixedName;

namespace {

int ReadInt(const std::string& s) {
    int64_t v = 0;
    return framework::TryStrToInt64(s, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : 0;
}

bool IsCopyrightMark(const std::string& t) {
    return framework::SameText(t, "(C)") || framework::SameText(t, "copyright") || t == "\xA9" || t == ",";
}

// The copyright stripping only ever cuts at the ends of the text, so it works on a window
// [Begin, End) of the original: a pass costs what it cuts plus a bounded look at each end,
// and a text of thousands of marks or years is peeled in linear time.
class TCopyrightWindow {
public:
    explicit TCopyrightWindow(const std::string& Text) : s_(Text), end_(Text.size()), lastDot_(Text.size() + 1) {
        size_t dot = std::string::npos;
        for (size_t i = 0; i <= s_.size(); ++i) {
            lastDot_[i] = dot;  // the last "." before position i
            if (i < s_.size() && s_[i] == '.') dot = i;
        }
    }

    // Size, Front, Back and At index into the original string; Front, Back and At need a non-empty
    // window, and At an index below Size.
    size_t Size() const { return end_ - begin_; }
    bool Empty() const { return begin_ == end_; }
    char Front() const { return s_[begin_]; }
    char Back() const { return s_[end_ - 1]; }
    std::string Text() const { return s_.substr(begin_, Size()); }
    // The last N characters (all when fewer), and one character by its place in the window.
    std::string Tail(size_t N) const { return s_.substr(end_ - std::min(N, Size()), std::min(N, Size())); }
    char At(size_t I) const { return s_[begin_ + I]; }
    std::pair<size_t, size_t> Bounds() const { return {begin_, end_}; }

    // Both drops clamp to what is left, so a cut of a token plus one delimiter at the very end of
    // the text empties the window instead of moving begin_ past end_.
    void DropFront(size_t n) { begin_ += std::min(n, Size()); }
    void DropBack(size_t n) { end_ -= std::min(n, Size()); }

    // Matches go through SameText, so the phrase lists below find their text whatever its letter
    // case.
    bool StartsWith(const std::string& p) const {
        return Size() >= p.size() && framework::SameText(s_.substr(begin_, p.size()), p);
    }
    bool EndsWith(const std::string& p) const {
        return Size() >= p.size() && framework::SameText(s_.substr(end_ - p.size(), p.size()), p);
    }
    void RemovePrefix(const std::string& p) {
        if (StartsWith(p)) DropFront(p.size());
    }
    void RemoveSuffix(const std::string& p) {
        if (EndsWith(p)) DropBack(p.size());
    }
    // Every byte up to and including the blank counts as white space, control bytes too; the
    // unsigned cast keeps bytes above 127 from counting.
    void Trim() {
        while (!Empty() && static_cast<unsigned char>(Front()) <= ' ') ++begin_;
        while (!Empty() && static_cast<unsigned char>(Back()) <= ' ') --end_;
    }

    // The first token at Delims, as far as Limit + 1 characters (a longer token matches no
    // test); AtDelimiter tells whether a delimiter ended it.
    std::string FirstToken(const char* Delims, size_t Limit, bool* AtDelimiter = nullptr) const {
        size_t i = begin_;
        while (i < end_ && i - begin_ <= Limit && !IsDelim(Delims, s_[i])) ++i;
        // AtDelimiter is false when the token runs to the window end or is cut by the limit; the
        // "/" test in StripCopyrightOnce needs it to tell "03/2015" from a plain "03".
        if (AtDelimiter) *AtDelimiter = i < end_ && IsDelim(Delims, s_[i]);
        return s_.substr(begin_, i - begin_);
    }
    // The last token at Delims, likewise bounded.
    std::string LastToken(const char* Delims, size_t Limit) const {
        // Mirrors FirstToken from the end, scanning left at most Limit + 1 characters.
        size_t i = end_;
        while (i > begin_ && end_ - i <= Limit && !IsDelim(Delims, s_[i - 1])) --i;
        return s_.substr(i, end_ - i);
    }
    // The token before the last "." plus that ".", when its length is N (else empty).
    std::string BeforeLastDot(size_t N) const {
        // dot is the last "." strictly before the window end; one before begin_ lies in text
        // already cut and counts as none.
        const size_t dot = lastDot_[end_];
        if (dot == std::string::npos || dot < begin_ || N == 0 || dot + 1 < begin_ + N) return std::string();
        const size_t from = dot + 1 - N;
        // The N characters must start at the window start or right after another ".".
        if (from > begin_ && s_[from - 1] != '.') return std::string();
        const size_t prev = lastDot_[dot];
        // No other "." may fall inside them, so the result is one dot-delimited piece with its
        // closing dot: in "Foo Inc. All Rights Reserved." with N 21 it is " All Rights Reserved.".
        if (prev != std::string::npos && prev >= from) return std::string();
        return s_.substr(from, N);
    }

private:
    static bool IsDelim(const char* Delims, char C) { return C != '\0' && std::strchr(Delims, C) != nullptr; }

    // The window refers to the caller's text, which must outlive it; StripCopyrightNotice creates
    // both in one scope.
    const std::string& s_;
    size_t begin_ = 0, end_;
    std::vector<size_t> lastDot_;
};

// One pass of the copyright stripping on the window.
void StripCopyrightOnce(TCopyrightWindow& W) {
    // A comma left at either end by an earlier cut goes first, so the token tests see the word
    // itself.
    if (!W.Empty() && W.Back() == ',') W.DropBack(1);
    if (!W.Empty() && W.Front() == ',') W.DropFront(1);

    std::string t = W.FirstToken(" -", 9);
    if (framework::SameText(t, "C") || framework::SameText(t, "(C)") || framework::SameText(t, "copyright") ||
        framework::SameText(t, "by") || t == "\xA9" || t == ",")
        W.DropFront(t.size() + 1);
    // Marks glued to the text without a blank are no token of their own, so "(c)Foo" and "c)Foo"
    // are cut as prefixes.
    W.RemovePrefix("(c)");
    W.RemovePrefix("c)");

    t = W.FirstToken(" -,", 4);
    // A leading number above 1990 goes with the character after it: "2015-2020 Foo" becomes "2020
    // Foo", and the next pass removes the second number.
    if (t.size() == 4 && ReadInt(t) > 1990) W.DropFront(t.size() + 1);
    bool slash = false;
    t = W.FirstToken("/", 4, &slash);
    // Two positive digits or any four characters before a "/" are cut with the slash: "03/2015
    // Foo" becomes "2015 Foo".
    if (slash && (t.size() == 4 || (t.size() == 2 && ReadInt(t) > 0))) W.DropFront(t.size() + 1);

    // The same tests at the end: for "Foo Inc. 2015" the last token is "2015", and the drop of 5
    // leaves "Foo Inc.".
    t = W.LastToken(" -", 9);
    if (IsCopyrightMark(t)) W.DropBack(t.size() + 1);
    if (t.size() == 4 && ReadInt(t) > 1990) W.DropBack(t.size() + 1);
    if (t.size() == 2 && ReadInt(t) > 0) W.DropBack(t.size() + 1);

    // A window that is only "-" keeps it, since the cut needs more than one character.
    if (W.Size() > 1 && W.Back() == '-') W.DropBack(1);
    // Each sentence is matched only at the end, case-insensitively, and cut at most once per pass.
    for (const char* sentence : {
             ". This software is released under the terms of the GNU General Public License.",
             " under GNU General Public License", " under the GPL", " under the GNU Public License (GPL)",
             " under GNU General Public License.", " under the GPL.", " under the GNU Public License (GPL).",
             "Freeware licensed under GPL", "This file is set under the General Public License.",
             "GNU General Public License v2", "Gnu General Public License (GPL, Copyleft)",
             ". This software is licensed under the terms of the GNU General Public License."})
        if (W.EndsWith(sentence)) W.DropBack(std::strlen(sentence));
    W.Trim();

    for (const std::string v : {" All Rights Reserved.", " All Rights Reserved", " All Rigths Reserved.",
                                " All Rigths Reserved", ".All Rights Reserved"}) {
        // The last comma-separated token is the phrase: it goes with the comma before it.
        if (W.EndsWith(v) && (W.Size() == v.size() || W.At(W.Size() - v.size() - 1) == ','))
            W.DropBack(v.size() + 1);
        // A phrase that is the whole dot-delimited piece ending at the window's last "." also
        // shortens the window by its length plus one.
        const std::string s = W.BeforeLastDot(v.size());
        if (!s.empty() && framework::SameText(s, v)) W.DropBack(s.size() + 1);
        // A phrase still at the end with no comma before it is cut together with the character
        // before it.
        if (W.EndsWith(v)) W.DropBack(v.size() + 1);
    }

    W.Trim();
    if (W.Size() > 1 && W.Front() == '-') W.DropFront(1);
    if (W.Size() > 1 && W.Back() == '-') W.DropBack(1);
    // A trailing year with a full stop, as in "Foo 2015.", goes as five characters; the blank left
    // behind goes in the next pass's Trim.
    if (W.Size() > 5 && W.Back() == '.') {
        if (ReadInt(W.Tail(5).substr(0, 4)) > 1990) W.DropBack(5);
    }

    // Each prefix is cut at most once per pass, in list order; repeated marks are peeled over
    // several passes.
    for (const char* prefix : {"\xA9", "Copyrights \xA9", "Copyright\xA9", "Copyright(c)", "Copyright\xC2\xA9",
                               "Copyrights \xC2\xA9", "Copyright(r)", "Copyright?", "All rights reserved worldwide",
                               "All Rights Reserved (C)", "All rights reserved", "(C)All rights reserved",
                               "All rights reserverd", "All Rights Reversed", "\xC2\xA9", "\xA9"})
        W.RemovePrefix(prefix);
    // These suffixes have no leading blank, so the blank before them stays for the next pass's
    // Trim.
    for (const char* suffix : {"All rights reserved.", "All right reserved.", "Some right reserved.",
                               "No rights reserved.",
                               "This software is protected by international and romanian copyright and trade laws."})
        W.RemoveSuffix(suffix);
}

}  // namespace

std::string StripCopyrightNotice(const std::string& Text) {
    // Each pass only shortens the window, so the loop ends.
    TCopyrightWindow w(Text);
    for (;;) {
        const auto before = w.Bounds();
        StripCopyrightOnce(w);
        if (w.Bounds() == before) return w.Text();
    }
}

namespace {
// Declared here so that NormalizeCompanyName, defined above it, can call it.
std::string NormalizeWithProduct(const std::string& Text, const std::string& FileName, const std::string& ProductName);
}  // namespace

// An empty ProductName is derived from the file; a caller that normalises several strings of one
// file passes it in to skip that.
std::string NormalizeCompanyName(const std::string& Text, const std::string& FileName, std::string ProductName) {
    if (ProductName.empty()) ProductName = GetFileProductName(FileName);
    return NormalizeWithProduct(Text, FileName, ProductName);
}

namespace {

// The publisher pass with the product name already derived (possibly empty): the product
// chain runs once per file, however often the publisher is normalised.
std::string NormalizeWithProduct(const std::string& Text, const std::string& FileName, const std::string& ProductName) {
    plim::TCompanyWork w;
    std::string& R = w.R;
    R = Text;
    // Only the text before the first carriage return is kept, so a multi-line company string
    // counts by its first line.
    const size_t cr = R.find('\r');
    if (cr != std::string::npos) R.erase(cr);
    R = Trim(R);
    // A lone "-" counts as no publisher, so the table's empty-R rows and the descriptor fallback
    // can apply.
    if (R == "-") R.clear();

    w.Path = FileName;
    w.ProductName = ProductName;
    w.Base = ExtractFileBaseName(FileName);
    w.Dir = ExtractFilePath(FileName);

    // The table sees the trimmed raw text before the licence and punctuation clean-up below, and
    // its empty-R rows can still name the publisher from the product or file.
    plim::ApplyPublisherTable(w);

    if (R.empty()) {
        const std::string descriptor = AirDescriptorPath(w.Dir);
        TStringList lines;
        if (plim::RowFileLines(plim::RowFile(descriptor), lines)) FindXmlTagValue("copyright", lines, R);
    }

    for (const char* licence :
         {"GNU", "GPL", "GPL3", "See GPL licence", "See GPL license", "GNU GPL License",
          "GNU General Public License Version 3", "under the GNU General Public License (GPL)",
          "under the GNU General Public License", "Released under GPL", "Distributed under GPL license",
          "Gnu General Public License (GPL, Copyleft)", "GNU General Public License", "GNU General Public License v2",
          "GNU General Public License v2.0"})
        if (framework::SameText(R, licence)) R.clear();
    // Any text containing "GNU GPL" is cleared, not only the exact names above.
    if (StrContainsText("GNU GPL", R)) R.clear();
    for (const char* suffix :
         {". Code released under the GNU General Public License", ". GNU General Public License",
          ".  GNU General Public License", " - Licensed under GPL", " / GNU General Public License", "(GPLv3)",
          "(GPL v3+)", "(GPL)", "Under GPL", ", using LGPL 3 License", ": GPLv2 or commercial"})
        R = StrRemoveSuffixText(R, suffix);
    R = Trim(R);
    for (const char* prefix : {"Author: ", "Original author: ", "Developed by "}) R = StrRemovePrefixText(R, prefix);
    R = StrRemoveSuffixText(R, ". See LICENSE.TXT for details.");
    R = Trim(R);

    // A web address that ends the text goes, with the blanks before it.
    for (const auto& [mark, minPos] : {std::pair<const char*, size_t>{"http://", 5}, {"www.", 9}}) {
        const size_t at = R.find(mark);
        if (at == std::string::npos) continue;
        const size_t p = at + 1;
        if (p > minPos && R.find(' ', std::min(R.size(), p + 6)) == std::string::npos) R = Trim(R.substr(0, p - 1));
    }
    // "Foo L.L.C." becomes "Foo LLC"; then trailing "-,;([" characters are peeled one by one with
    // re-trimming, so "Foo, (" becomes "Foo", while a single character stays.
    if (StrEndsText(R, "L.L.C.")) R = R.substr(0, R.size() - 6) + "LLC";
    while (R.size() > 1 && std::strchr("-,;([", R.back())) R = Trim(R.substr(0, R.size() - 1));
    // Placeholder texts clear R when they are the whole text, in any letter case.
    for (const char* placeholder : {"TODO:", "Company", "none", "."})
        if (framework::SameText(R, placeholder)) R.clear();
    // A text starting with "$" is discarded entirely.
    if (!R.empty() && R[0] == '$') R.clear();
    return CleanDisplayText(R);
}

}  // namespace

// A pseudo-key returns its package's fixed publisher without any file being read.
std::string GetFileCompanyName(const std::string& FileName, const std::string& ProductName) {
    const std::string path = RedirectSystem32Path(FileName);
    if (const TFixedName* package = FindPackage(path)) return package->Company;

    std::string R;
    FileVersionInfoRec rec;
    ReadFileVersionInfo(path, rec);
    // The company string ", LLC" on its own counts as none.
    if (rec.CompanyName != ", LLC") R = rec.CompanyName;
    const std::string LC = Trim(rec.LegalCopyright);
    // When the company names NW.JS and the product NWJS, the publisher registered for the
    // program's folder replaces the company string, if there is one.
    if (StrContainsText("NW.JS", rec.CompanyName) && StrContainsText("NWJS", rec.ProductName)) {
        const std::string p = GetUninstallPublisherForFolder(plim::WideFileName(ExtractFilePath(path)));
        if (!p.empty()) R = p;
    }

    // The product name is derived once and handed to every normalisation below.
    const std::string product = ProductName.empty() ? GetFileProductName(path) : ProductName;
    R = NormalizeWithProduct(R, path, product);
    if (R.empty() && !LC.empty()) R = NormalizeWithProduct(LC, path, product);
    const std::string before = R;
    R = StripCopyrightNotice(R);
    if (R != before) R = NormalizeWithProduct(R, path, product);
    if (R == "?" || R.find("??") != std::string::npos) R.clear();
    return R;
}
