/*
 * Keeps a registry of coding classes and gives each HTTP client a handler built from it.
 * HttpContentCodings builds the registry once, with "identity" and "*" at quality 0. A handler
 * copies the entries into items whose switch and quality can change; each real change sets
 * recalc_, so GetAcceptEncoding rebuilds its cached text only then. Prepare chains one decoder per
 * Content-Encoding name, each writing to the stage made before it, so bytes enter at the last one
 * made and end in Output. Output writes to the receive stream and then asks DocData whether to go
 * on.
 */
#include "net/wire/HttpContentCoding.h"

#include <cstdio>
#include <cstring>

#include "net/InetUtils.h"

namespace {

const char kClassPrefix[] = "THttpContentCoding";

template <class T>
std::unique_ptr<THttpContentCoding> Make(THttpWriteProc Next) {
    // The new coding writes what it decodes to Next.
    return std::make_unique<T>(std::move(Next));
}

// The comma-separated names of a list, trimmed, empty ones left out.
std::vector<std::string> Names(const std::string& list) {
    std::vector<std::string> r;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        // With no comma left, npos as the length takes the rest of the list.
        std::string name = InetTrimBlanks(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!name.empty()) r.push_back(name);
        if (comma == std::string::npos) return r;
        start = comma + 1;
    }
}

bool ListHolds(const std::string& list, const std::string& name) {
    for (const std::string& n : Names(list))
        if (InetTextCompare(n, name) == 0) return true;
    return false;
}

// "0.###": up to three decimals, no trailing zeros, "." whatever the locale.
std::string QualityText(float q) {
    char text[32];
    // Examples: 0.5 prints "0.500" and becomes "0.5"; 1 prints "1.000" and becomes "1"; 0 becomes
    // "0". The comma swap covers locales that print a decimal comma.
    std::snprintf(text, sizeof text, "%.3f", double(q));
    std::string s = text;
    for (char& c : s)
        if (c == ',') c = '.';
    size_t point = s.find('.');
    if (point != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

std::string THttpContentCodingClass::GetCoding() const {
    if (GetCodingProc) return GetCodingProc();
    const size_t n = sizeof kClassPrefix - 1;
    // A name such as "THttpContentCodingGzip" answers to "Gzip"; identity and "*" supply their own
    // procs instead.
    if (std::strncmp(ClassName, kClassPrefix, n) == 0) return ClassName + n;
    throw EHttpContentCodingException(std::string("GetCoding must be overridden in ") + ClassName);
}

bool THttpContentCodingClass::GetActive() const { return GetActiveProc ? GetActiveProc() : true; }

const THttpContentCodingClass THttpCCodIdentity::Class = {
    "THttpCCodIdentity", [] { return std::string("identity"); }, nullptr, Make<THttpCCodIdentity>};
const THttpContentCodingClass THttpCCodStar::Class = {"THttpCCodStar", [] { return std::string("*"); }, nullptr,
                                                      Make<THttpCCodStar>};

void TCodingsList::Register(const THttpContentCodingClass& CodingClass, float Quality) {
    entries_.push_back({&CodingClass, Quality});
}

const THttpContentCodingClass* TCodingsList::Find(const std::string& Name) const {
    // Searching from the back lets a class registered later take a name over from an earlier one.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (ListHolds(it->CodingClass->GetCoding(), Name)) return it->CodingClass;
    return nullptr;
}

TCodingsList& HttpContentCodings() {
    static TCodingsList list = [] {
        TCodingsList l;
        l.Register(THttpCCodIdentity::Class, 0);
        l.Register(THttpCCodStar::Class, 0);
        return l;
    }();
    return list;
}

THttpCodingHandler::THttpCodingHandler(framework::TStream* const* OutputStream, THttpWriteProc DocData,
                                       const TCodingsList& Registry)
    : outputStream_(OutputStream), docData_(std::move(DocData)), registry_(&Registry) {
    // Until Prepare builds a chain, the entry point writes straight to the output.
    input_ = [this](const void* b, size_t n) { return Output(b, n); };
    for (const auto& e : Registry.Entries()) items_.push_back({e.CodingClass, true, e.Quality});
}

THttpCodingHandler::~THttpCodingHandler() {
    decoders_.clear();
    items_.clear();
}

void THttpCodingHandler::SetUseQuality(bool Value) {
    // Only a real change marks the cached Accept-Encoding stale.
    if (Value != useQuality_) recalc_ = true;
    useQuality_ = Value;
}

THttpCodingItem* THttpCodingHandler::ItemByName(const std::string& Name) {
    for (auto& item : items_)
        if (ListHolds(item.CodingClass->GetCoding(), Name)) return &item;
    return nullptr;
}

bool THttpCodingHandler::SetCodingEnabled(const std::string& Name, bool Value) {
    THttpCodingItem* item = ItemByName(Name);
    if (!item) return false;
    if (item->Enabled != Value) recalc_ = true;
    item->Enabled = Value;
    return true;
}

bool THttpCodingHandler::SetCodingQuality(const std::string& Name, float Value) {
    THttpCodingItem* item = ItemByName(Name);
    if (!item) return false;
    if (item->Quality != Value) recalc_ = true;
    item->Quality = Value;
    return true;
}

std::string THttpCodingHandler::GetAcceptEncoding() {
    if (!enabled_) return {};
    if (recalc_) {
        size_t usable = 0;
        for (const auto& item : items_)
            if (item.Enabled && item.CodingClass->GetActive()) ++usable;
        // Example with the default registry and UseQuality on: both codings are usable, so the
        // text is "identity;q=0, *;q=0". Without quality mode both are skipped for quality 0, so
        // the text is empty.
        const bool qualityMode = useQuality_ && usable >= 2;
        std::string text;
        for (const auto& item : items_) {
            if (!item.Enabled || !item.CodingClass->GetActive()) continue;
            if (!qualityMode && !(item.Quality > 0)) continue;
            if (!text.empty()) text += ", ";
            text += item.CodingClass->GetCoding();
            if (qualityMode) text += ";q=" + QualityText(item.Quality);
        }
        acceptEncoding_ = text;
        recalc_ = false;
    }
    return acceptEncoding_;
}

bool THttpCodingHandler::Prepare(const std::string& ContentEncoding) {
    // Each document starts from an empty chain, whatever the previous one built.
    decoders_.clear();
    input_ = [this](const void* b, size_t n) { return Output(b, n); };
    if (!enabled_ || ContentEncoding.empty()) return true;
    for (const std::string& name : Names(ContentEncoding)) {
        const THttpContentCodingClass* coding = registry_->Find(name);
        if (!coding) {
            // An unknown name drops the decoders already made, so the body passes undecoded.
            decoders_.clear();
            input_ = [this](const void* b, size_t n) { return Output(b, n); };
            return false;
        }
        // For "gzip, br": gzip is made first and writes to Output, then br writes to gzip. Bytes
        // therefore enter at br, undoing the coding the server applied last.
        decoders_.push_back(coding->Create(input_));
        THttpContentCoding* stage = decoders_.back().get();
        input_ = [stage](const void* b, size_t n) { return stage->WriteBuffer(b, n); };
    }
    return true;
}

bool THttpCodingHandler::WriteBuffer(const void* Buffer, size_t Count) { return input_(Buffer, Count); }

bool THttpCodingHandler::Complete() {
    // A stage's flush may end the work (or free the handler with its owner): the ones after
    // it are not touched.
    for (auto it = decoders_.rbegin(); it != decoders_.rend(); ++it)
        if (!(*it)->Complete()) return false;
    return true;
}

bool THttpCodingHandler::Output(const void* Buffer, size_t Count) {
    // The stream field is read at each write, so a stream set or cleared mid-document takes
    // effect, and a null one is skipped.
    if (outputStream_ && *outputStream_) (*outputStream_)->WriteBuffer(Buffer, int64_t(Count));
    return docData_ ? docData_(Buffer, Count) : true;
}
