#include "base/MDL_XmlParse.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <tinyxml.h>

#include "base/CTRL_QuitPoll.h"

namespace {

// What the parsing thread and its caller share; the last of the two to let
// go frees it.
struct MDL_XmlJob {
    std::string text;
    TiXmlDocument doc;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

}  // namespace

std::shared_ptr<const TiXmlDocument> MDL_iParseXml(const char* text,
                                                   void (*parse)(TiXmlDocument& doc, const char* text))
{
    auto job = std::make_shared<MDL_XmlJob>();
    const size_t length = std::strlen(text);
    // With nobody to ask to quit (tools, benchmarks) there is nothing to wait for.
    if (length <= MDL_XML_ASIDE_BYTES || !CTRL_gQuitCheck) {
        parse(job->doc, text);
        return std::shared_ptr<const TiXmlDocument>(job, &job->doc);
    }
    job->text.assign(text, length);
    std::thread worker;
    try {
        worker = std::thread([job, parse] {
            parse(job->doc, job->text.c_str());
            std::lock_guard<std::mutex> hold(job->lock);
            job->done = true;
            job->finished.notify_one();
        });
    } catch (const std::system_error&) {
        // No thread to be had: parsed here, as a short text is.
        parse(job->doc, job->text.c_str());
        return std::shared_ptr<const TiXmlDocument>(job, &job->doc);
    }
    CTRL_QuitPoll quit;
    std::unique_lock<std::mutex> hold(job->lock);
    while (!job->done) {
        job->finished.wait_for(hold, std::chrono::nanoseconds(CTRL_QUIT_INTERVAL_NS / 4));
        if (job->done) break;
        hold.unlock();
        const bool stop = quit();
        hold.lock();
        if (stop && !job->done) {
            // The thread keeps its share of the job and frees it when done.
            hold.unlock();
            worker.detach();
            return nullptr;
        }
    }
    hold.unlock();
    worker.join();
    return std::shared_ptr<const TiXmlDocument>(job, &job->doc);
}
