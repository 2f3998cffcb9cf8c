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
    bool parsed = false;
};

}  // namespace

std::shared_ptr<const TiXmlDocument> MDL_iParseXmlAside(const char* text,
                                                        bool (*parse)(TiXmlDocument& doc, const char* text))
{
    auto job = std::make_shared<MDL_XmlJob>();
    // With nobody to ask to quit (tools, benchmarks) there is nothing to
    // wait for, nor any need to measure the text.
    const size_t length = CTRL_gQuitCheck ? std::strlen(text) : 0;
    if (!CTRL_gQuitCheck || length <= MDL_XML_ASIDE_BYTES) {
        if (!parse(job->doc, text)) return nullptr;
        return std::shared_ptr<const TiXmlDocument>(job, &job->doc);
    }
    job->text.assign(text, length);
    std::thread worker;
    try {
        worker = std::thread([job, parse] {
            const bool parsed = parse(job->doc, job->text.c_str());
            std::lock_guard<std::mutex> hold(job->lock);
            job->parsed = parsed;
            job->done = true;
            job->finished.notify_one();
        });
    } catch (const std::system_error&) {
        // No thread to be had: parsed here, as a short text is.
        if (!parse(job->doc, job->text.c_str())) return nullptr;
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
    const bool parsed = job->parsed;
    hold.unlock();
    worker.join();
    if (!parsed) return nullptr;
    return std::shared_ptr<const TiXmlDocument>(job, &job->doc);
}
