/*
 * Creates the downloader for a job path through two swappable maker pointers.
 * CreateEngineDownloader and CreatePlainDownloader load the current maker and call it, and
 * SetDownloaderMakersForTesting replaces them, with nullptr restoring the defaults. The default
 * engine maker logs and answers nullptr when ZDR_NO_ENGINE=1, and MakeNoDownloader always answers
 * nullptr.
 */
#include "service/DownloaderFactory.h"

#include "engine/ActivityLog.h"
#include "service/CEngineDownloader.h"
#include "service/CJobDownloader.h"
#include "service/CPlatFormDownloader.h"
#include "service/DlFrontEnd.h"

#include <atomic>

namespace {

std::unique_ptr<CJobDownloader> MakeEngineDownloader(IJobDownloadEventListener* manager, cpCMutex* networkLock)
{
    if (DlEnginePathSkipped()) {
        LogWrite("[MeshpullLib] Engine path skipped (ZDR_NO_ENGINE=1)");
        return nullptr;
    }
    return std::make_unique<CEngineDownloader>(manager, networkLock);
}

std::unique_ptr<CJobDownloader> MakePlainDownloader(IJobDownloadEventListener* manager, cpCMutex*)
{
    return std::make_unique<CPlatFormDownloader>(manager);
}

// These are atomic so that a maker swapped on one thread is read whole by a Create call on
// another.
std::atomic<DownloaderMaker> g_engineMaker{&MakeEngineDownloader};
std::atomic<DownloaderMaker> g_plainMaker{&MakePlainDownloader};

} // namespace

std::unique_ptr<CJobDownloader> MakeNoDownloader(IJobDownloadEventListener*, cpCMutex*)
{
    return nullptr;
}

std::unique_ptr<CJobDownloader> CreateEngineDownloader(IJobDownloadEventListener* manager, cpCMutex* networkLock)
{
    return g_engineMaker.load()(manager, networkLock);
}

std::unique_ptr<CJobDownloader> CreatePlainDownloader(IJobDownloadEventListener* manager, cpCMutex* networkLock)
{
    return g_plainMaker.load()(manager, networkLock);
}

void SetDownloaderMakersForTesting(DownloaderMaker engine, DownloaderMaker plain)
{
    g_engineMaker.store(engine ? engine : &MakeEngineDownloader);
    g_plainMaker.store(plain ? plain : &MakePlainDownloader);
}
