/*
 * Downloads one URL at a time into a size-limited reply stream, then replaces the target file's
 * contents with the reply. Download configures the shared client and starts an asynchronous GET.
 * RequestDone runs when the client completes, saves only a 2xx GET reply, and then calls OnDone.
 * requestOpen_ stays set from just before the request starts until its completion, and a second
 * Download is refused while it is set.
 */
#include "update/FileGrabber.h"

#include <windows.h>

#include <exception>

#include "foundation/Log.h"
#include "framework/Handles.h"
#include "framework/StringList.h"
#include "framework/SysUtils.h"
#include "net/http/HttpClient.h"
#include "net/tls/SslContext.h"
#include "update/HttpCusto.h"

using framework::UniqueHandle;

// The client is given this grabber's SSL context, so the context must live as long as the client.
TFileGrabber::TFileGrabber(TKLog* Log) : Log(Log) {
    Stream = std::make_unique<TReplyStream>();
    Http = std::make_unique<TSslHttpClient>(nullptr);
    SslContext = std::make_unique<TSslContext>(nullptr);
    Http->SetSslContext(SslContext.get());
}

// Callbacks and tags are cleared first, then the context, client and stream are released in that
// order.
TFileGrabber::~TFileGrabber() {
    OnDone = nullptr;
    Tag1 = Tag2 = 0;
    if (Http) Http->OnRequestDone = nullptr;
    SslContext.reset();
    Http.reset();
    Stream.reset();
}

void TFileGrabber::Download(const std::string& URL, const std::string& FileName, framework::TComponent* Owner,
                            int32_t Tag1, int32_t Tag2, TDoneEvent OnDone) {
    // A refused call still calls the new OnDone, so the caller gets an answer; the running
    // download's fields are left as they are.
    if (requestOpen_ || Http->State() != hcsReady) {
        // The running download keeps its client, stream and file; this one ends here.
        if (Log) Log->Add("File download : Cannot start (a download is running)", 2);
        if (OnDone) OnDone(this);
        return;
    }
    this->URL = URL;
    this->FileName = FileName;
    this->Tag1 = Tag1;
    this->Tag2 = Tag2;
    this->OnDone = std::move(OnDone);
    // Clearing the stream and saved_ keeps a previous reply from being taken for this one.
    saved_ = false;
    Stream->Clear();

    auto done = [this](framework::TComponent* Sender, THttpRequest RqType, uint16_t ErrCode) {
        RequestDone(Sender, RqType, ErrCode);
    };
    try {
        SetupHttpClient(*Http);
        Http->Timeout = 10;
        Http->OnRequestDone = done;
        ApplyProxy(*Http, UseProxy, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
        Http->URL = DowngradeUrlIfNoSsl(URL);
        if (!framework::SameText(Http->URL, URL) && Log) Log->Add("FileGrabber : No SSL / Back to HTTP", 0);
        Http->ReceiveStream = Stream.get();
        Http->OnRequestDone = done;
        StartTick = GetTickCount();
        // Set before StartGet so RequestDone can clear it; the catch below clears it if the start
        // throws.
        requestOpen_ = true;
        Http->StartGet();
    } catch (const std::exception& E) {
        // No completion follows a request that did not start: say so and end it here, so a
        // caller waiting for OnDone is not left waiting.
        requestOpen_ = false;
        if (Log) Log->Add(std::string("File download : Cannot start (") + E.what() + ")", 2);
        if (this->OnDone) this->OnDone(this);
    }
}

void TFileGrabber::RequestDone(framework::TComponent* Sender, THttpRequest RqType, uint16_t ErrCode) {
    requestOpen_ = false;
    // Transport errors and non-GET completions leave the file untouched, with saved_ still false.
    if (ErrCode != 0 || RqType != httpGET) {
        if (Log)
            Log->Add("File download : Server error (" + std::to_string(ErrCode) + " Cause : " + Http->ReasonPhrase() + ")",
                     2);
    } else if (Http->StatusCode() < 200 || Http->StatusCode() > 299) {
        // An error page is no file of ours: the copy we have stays.
        if (Log)
            Log->Add("File download : Server error (" + std::to_string(Http->StatusCode()) + " Cause : " +
                         Http->ReasonPhrase() + ")",
                     2);
    } else {
        if (Log) Log->Add("File downloaded in " + std::to_string(GetTickCount() - StartTick) + "ms", 1);
        // Rewound so the reply reads from its first byte, for instance by OnDone when FileName is
        // empty.
        Stream->Seek(0, framework::TSeekOrigin::soBeginning);
        if (!FileName.empty()) saved_ = SaveReplacing();
    }
    // Only GET completions reach OnDone, once per download.
    if (OnDone && RqType == httpGET) {
        try {
            OnDone(this);
        } catch (const std::exception& E) {
            // This runs from the message loop: nothing may leave it.
            if (Log) Log->Add(std::string("File download : ") + E.what(), 2);
        }
    }
}

// Returns false and logs the error text when the contents cannot be replaced.
bool TFileGrabber::SaveReplacing() {
    std::string error;
    if (framework::ReplaceFileContents(FileName, Stream->Bytes(), error)) return true;
    if (Log) Log->Add("File download : Cannot write " + FileName + " (" + error + ")", 2);
    return false;
}
