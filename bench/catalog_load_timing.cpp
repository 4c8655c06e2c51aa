// Timing harness for a large catalogue arriving: a real PosPage asks a loopback server for
// its products, the server holds the answer until the page is up, then lets it go. Timed
// from the answer leaving the server (over loopback, so its transfer is counted) to the end
// of the first paint of the grid filled with it: transfer, parse, the catalogue pane's
// model and search index, the grid's layout and paint. Memory: the process's resident size
// just before the answer and after that paint, and its high-water mark then (the parsed
// JSON is freed by then, so the mark is higher). One run per process, so the memory
// figures start clean:
//   cmake --preset bench && cmake --build --preset bench &&
//   build/bench/bench/mallpos_catalog_load_timing [products]   (20 000 by default)
#include "catalogue_server.h"
#include "workspace_page.h"
#include "core/theme/app_theme.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_pane.h"
#include "features/workspace/pos_page.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/catalog_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A field of /proc/self/status in KiB, e.g. VmRSS.
long statusKiB(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

double mainThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Notes the end of the first paint of the grid once it holds products.
class FirstFilledPaint : public QObject {
public:
    FirstFilledPaint(CatalogGridView* grid, const QElapsedTimer& clock)
        : _grid(grid), _clock(clock) {
        _grid->viewport()->installEventFilter(this);
    }
    qint64 doneAt() const { return _doneAt; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || _grid->model()->rowCount() == 0) {
            return false;
        }
        // Paint now, inside the filter, to see when the paint is over.
        watched->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        _doneAt = _clock.nsecsElapsed();
        return true;
    }

private:
    CatalogGridView* _grid;
    const QElapsedTimer& _clock;
    qint64 _doneAt = -1;
};

void waitFor(const auto& done, const char* what) {
    QElapsedTimer wait;
    wait.start();
    while (!done()) {
        if (wait.elapsed() > 60'000) {
            std::fprintf(stderr, "%s did not happen within a minute\n", what);
            std::exit(1);
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    AppTheme::applyLight(app);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20'000;

    bench::CatalogueServer server(count, /*held=*/true);
    bench::WorkspacePage workspace(server.baseUrl());
    AppScope& scope = workspace.scope;
    PosPage* page = workspace.page;

    // The page is up and painted, its products' request is at the server.
    waitFor([&] { return server.requestWaiting(); }, "the products' request");
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    FirstFilledPaint paint(page->catalogPane()->gridView(), settle);
    const long rssBefore = statusKiB("VmRSS");
    const long peakBefore = statusKiB("VmHWM");
    const double cpuBefore = mainThreadCpuMs();
    const qint64 sentAt = settle.nsecsElapsed();
    server.release();
    waitFor([&] { return paint.doneAt() >= 0; }, "the filled grid's paint");
    const double cpu = mainThreadCpuMs() - cpuBefore;
    const long rssAfter = statusKiB("VmRSS");
    const long peakAfter = statusKiB("VmHWM");

    const auto& catalogue = scope.catalogProvider().state();
    if (!catalogue.hasValue() || catalogue.value()->products.size() != std::size_t(count) ||
        page->catalogPane()->model()->rowCount() != count) {
        std::fprintf(stderr, "the catalogue on show is not the one sent\n");
        return 1;
    }
    std::printf("%6d products: answer sent → grid painted %.1f ms (main thread CPU %.1f ms); "
                "VmRSS %.1f → %.1f MiB "
                "(%+.1f MiB), VmHWM %.1f → %.1f MiB (%+.1f MiB over VmRSS before)\n",
                count, double(paint.doneAt() - sentAt) / 1e6, cpu, double(rssBefore) / 1024,
                double(rssAfter) / 1024, double(rssAfter - rssBefore) / 1024,
                double(peakBefore) / 1024, double(peakAfter) / 1024,
                double(peakAfter - rssBefore) / 1024);
    return 0;
}
