// WinHelp: the help window, a top-level Qt widget outside the program's
// windows and queue (as the help program of Windows is a program of its
// own). It is no window of the window system, so the input filter, the
// capture and the disabling of a modal dialog's owner leave it alone: a
// dialog of the program does not block it, and it blocks nothing.
#include "help.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "system.h"
#include "win16.h"

namespace platform::detail {

namespace {

namespace fs = std::filesystem;

HelpState& state() {
    return windowSystem().help();
}

// The directory of the running executable, empty when it cannot be told.
fs::path executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// True when `path` lies in or under `dir` (both made absolute and normal).
bool isUnder(const fs::path& path, const fs::path& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    fs::path d = fs::weakly_canonical(dir, ec);
    auto [dirEnd, pathAt] = std::mismatch(d.begin(), d.end(), p.begin(), p.end());
    return !d.empty() && dirEnd == d.end();
}

bool hasIndex(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "index.html", ec);
}

QString readPage(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// A page's <title>, as plain text; the file name when it has none.
QString pageTitle(const QString& file, const QString& html) {
    static const QRegularExpression title(
        QStringLiteral("<title>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch m = title.match(html);
    if (!m.hasMatch()) {
        return file;
    }
    return QTextDocumentFragment::fromHtml(m.captured(1)).toPlainText().simplified();
}

struct ContentsEntry {
    QString file;  // relative to the help folder
    QString title;
};

// The contents: the index page, then every page of the folder that the index
// links to, in the order of its first link, once each. Links out of the
// folder (with a scheme, or going up) and links to missing pages are left
// out.
std::vector<ContentsEntry> readContents(const QString& dir) {
    const QString indexHtml = readPage(dir + QStringLiteral("/index.html"));
    std::vector<ContentsEntry> entries{
        {QStringLiteral("index.html"), pageTitle(QStringLiteral("index.html"), indexHtml)}};
    static const QRegularExpression link(QStringLiteral("href\\s*=\\s*\"([^\"#]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (auto it = link.globalMatch(indexHtml); it.hasNext();) {
        QString file = it.next().captured(1);
        if (file.isEmpty() || file.contains(QLatin1Char(':')) ||
            file.startsWith(QLatin1Char('/')) || file.contains(QStringLiteral(".."))) {
            continue;
        }
        bool seen = std::any_of(entries.begin(), entries.end(),
                                [&](const ContentsEntry& e) { return e.file == file; });
        QString html = readPage(dir + QLatin1Char('/') + file);
        if (!seen && !html.isEmpty()) {
            entries.push_back({file, pageTitle(file, html)});
        }
    }
    return entries;
}

// True when the page's text holds `text` (without regard to case).
bool pageHolds(const QString& file, const QString& text) {
    QTextDocument doc;
    doc.setHtml(readPage(file));
    return !doc.find(text).isNull();
}

// Room the window manager's frame around the window may take (title bar and
// borders), kept free when the window is placed before it has a frame.
constexpr int kFrameAllowanceX = 16;
constexpr int kFrameAllowanceY = 48;

// The window: Back, Forward and Contents above, the contents list beside the
// page, the find field below (Ctrl+F goes there; Enter and "Next" find the
// next match of the whole manual: on the page shown, then on the following
// pages in the order of the contents, from the first page again after the
// last; every match on the page shown is tinted and the current one
// selected). Escape closes the window.
class HelpWindow : public QWidget {
  public:
    HelpWindow() {
        setObjectName(QStringLiteral("helpWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        resize(860, 560);

        back_ = new QPushButton(QStringLiteral("Back"));
        back_->setObjectName(QStringLiteral("back"));
        forward_ = new QPushButton(QStringLiteral("Forward"));
        forward_->setObjectName(QStringLiteral("forward"));
        auto* home = new QPushButton(QStringLiteral("Contents"));
        home->setObjectName(QStringLiteral("home"));
        back_->setEnabled(false);
        forward_->setEnabled(false);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(back_);
        buttons->addWidget(forward_);
        buttons->addWidget(home);
        buttons->addStretch();

        contents_ = new QListWidget;
        contents_->setObjectName(QStringLiteral("contents"));
        page_ = new QTextBrowser;
        page_->setObjectName(QStringLiteral("page"));
        page_->setOpenExternalLinks(true);
        auto* split = new QSplitter;
        split->addWidget(contents_);
        split->addWidget(page_);
        split->setStretchFactor(0, 0);
        split->setStretchFactor(1, 1);
        split->setSizes({270, 590});

        find_ = new QLineEdit;
        find_->setObjectName(QStringLiteral("find"));
        find_->setClearButtonEnabled(true);
        auto* next = new QPushButton(QStringLiteral("Next"));
        next->setObjectName(QStringLiteral("findNext"));
        auto* findRow = new QHBoxLayout;
        findRow->addWidget(new QLabel(QStringLiteral("Find:")));
        findRow->addWidget(find_, 1);
        findRow->addWidget(next);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(split, 1);
        layout->addLayout(findRow);

        connect(back_, &QPushButton::clicked, page_, &QTextBrowser::backward);
        connect(forward_, &QPushButton::clicked, page_, &QTextBrowser::forward);
        connect(home, &QPushButton::clicked, this, [this] { showIndex(); });
        connect(page_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
        connect(page_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
        connect(page_, &QTextBrowser::sourceChanged, this, [this] { pageShown(); });
        connect(contents_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            page_->setSource(pageUrl(item->data(Qt::UserRole).toString()));
        });
        connect(contents_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
            page_->setSource(pageUrl(item->data(Qt::UserRole).toString()));
        });
        connect(find_, &QLineEdit::textEdited, this, [this] { findFrom(true); });
        connect(find_, &QLineEdit::returnPressed, this, [this] { findFrom(false); });
        connect(next, &QPushButton::clicked, this, [this] { findFrom(false); });
        auto* findKey = new QShortcut(QKeySequence::Find, this);
        connect(findKey, &QShortcut::activated, this, [this] {
            find_->setFocus(Qt::ShortcutFocusReason);
            find_->selectAll();
        });
        auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    }

    // Places the window inside the available area of `screen` (without the
    // panels), its frame included, at most its own size, centred; the first
    // time only, so that where the user moved it is kept.
    void placeOn(QScreen* screen) {
        if (placed_ || screen == nullptr) {
            return;
        }
        placed_ = true;
        const QRect area = screen->availableGeometry();
        QSize size = this->size().boundedTo(
            QSize(area.width() - kFrameAllowanceX, area.height() - kFrameAllowanceY));
        size = size.expandedTo(minimumSizeHint()).boundedTo(area.size());
        resize(size);
        // A window's position is that of its frame.
        QRect frame(QPoint(), size + QSize(kFrameAllowanceX, kFrameAllowanceY));
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }

    // Shows the index page of `dir`, reading the contents afresh; a new
    // folder starts a new history.
    void open(const QString& dir) {
        if (dir != dir_) {
            dir_ = dir;
            page_->setSearchPaths({dir});
            page_->clearHistory();
        }
        contents_->clear();
        for (const ContentsEntry& e : readContents(dir)) {
            auto* item = new QListWidgetItem(e.title, contents_);
            item->setData(Qt::UserRole, e.file);
        }
        showIndex();
    }

  private:
    QUrl pageUrl(const QString& file) const {
        return QUrl::fromLocalFile(dir_ + QLatin1Char('/') + file);
    }

    void showIndex() {
        QUrl index = pageUrl(QStringLiteral("index.html"));
        if (page_->source() == index) {
            page_->reload();
            pageShown();
        } else {
            page_->setSource(index);
        }
    }

    // A page came up: its title on the window, its entry in the contents
    // marked, the matches of the find text tinted on it.
    void pageShown() {
        QString title = page_->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
        QString file = page_->source().fileName();
        QSignalBlocker quiet(contents_);
        contents_->clearSelection();
        for (int i = 0; i < contents_->count(); ++i) {
            if (contents_->item(i)->data(Qt::UserRole).toString() == file) {
                contents_->setCurrentRow(i);
                break;
            }
        }
        tintMatches();
    }

    // Every match of the find text on the page, tinted.
    void tintMatches() {
        QList<QTextEdit::ExtraSelection> tints;
        const QString text = find_->text();
        if (!text.isEmpty()) {
            QTextCharFormat tint;
            tint.setBackground(QColor(255, 240, 120));
            for (QTextCursor c = page_->document()->find(text); !c.isNull();
                 c = page_->document()->find(text, c)) {
                tints.append({c, tint});
            }
        }
        page_->setExtraSelections(tints);
    }

    // Selects the next match of the find text in the manual: on the page
    // shown from its top when `fromTop` (the text was just edited), else after
    // the current match; past the page's last match, the first match of the
    // next page in the contents that holds one, from the first page again
    // after the last. The field is tinted red when no page holds a match.
    void findFrom(bool fromTop) {
        const QString text = find_->text();
        tintMatches();
        if (text.isEmpty()) {
            find_->setStyleSheet({});
            return;
        }
        if (fromTop) {
            page_->moveCursor(QTextCursor::Start);
        }
        bool found = page_->find(text);
        if (!found) {
            found = findOnNextPage(text);
        }
        find_->setStyleSheet(found ? QString() : QStringLiteral("background: #ffb0b0"));
    }

    // Shows the first page after the one shown, in the order of the contents
    // and around to the page itself, that holds `text`, with its first match
    // selected. False when no page does.
    bool findOnNextPage(const QString& text) {
        const int count = contents_->count();
        int shown = -1;
        for (int i = 0; i < count; ++i) {
            if (contents_->item(i)->data(Qt::UserRole).toString() == page_->source().fileName()) {
                shown = i;
                break;
            }
        }
        for (int step = 1; step <= count; ++step) {
            const int i = (std::max(shown, 0) + step) % count;
            const QString file = contents_->item(i)->data(Qt::UserRole).toString();
            if (!pageHolds(dir_ + QLatin1Char('/') + file, text)) {
                continue;
            }
            if (i != shown) {
                page_->setSource(pageUrl(file));
            }
            page_->moveCursor(QTextCursor::Start);
            return page_->find(text);
        }
        return false;
    }

    QPushButton* back_;
    QPushButton* forward_;
    QListWidget* contents_;
    QTextBrowser* page_;
    QLineEdit* find_;
    QString dir_;
    bool placed_ = false;
};

void closeHelp() {
    delete state().window.data();
}

}  // namespace

HelpState::~HelpState() {
    delete window.data();
}

fs::path helpDirectory() {
    if (const char* dir = std::getenv("X10_HELP_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    const fs::path exeDir = executableDirectory();
#if defined(PLATFORM_HELP_SOURCE_DIR) && defined(PLATFORM_HELP_BUILD_DIR)
    if (!exeDir.empty() && isUnder(exeDir, PLATFORM_HELP_BUILD_DIR)) {
        return PLATFORM_HELP_SOURCE_DIR;
    }
#endif
#if defined(PLATFORM_HELP_RELATIVE_DIR)
    if (!exeDir.empty() && hasIndex(exeDir / ".." / PLATFORM_HELP_RELATIVE_DIR)) {
        return (exeDir / ".." / PLATFORM_HELP_RELATIVE_DIR).lexically_normal();
    }
#endif
#if defined(PLATFORM_HELP_INSTALL_DIR)
    return PLATFORM_HELP_INSTALL_DIR;
#else
    return exeDir / "help";
#endif
}

QWidget* helpWindow() {
    return state().window.data();
}

}  // namespace platform::detail

using namespace platform::detail;

BOOL WinHelp(HWND /*hwnd*/, LPCSTR /*helpFile*/, UINT command, DWORD /*data*/) {
    // The window belongs to no window of the program (a dialog's modal loop
    // disables its owner, never the help), so the caller's window is not kept.
    // The file name is not looked up: the application has one help folder.
    switch (command) {
        case HELP_QUIT:
            closeHelp();
            return TRUE;
        case HELP_INDEX:
        case HELP_CONTEXT:  // no page has a context number: the index
            break;
        default:
            return FALSE;
    }
    if (qApp == nullptr) {
        return FALSE;
    }
    ensureInit();
    const fs::path dir = helpDirectory();
    if (!hasIndex(dir)) {
        std::fprintf(stderr, "Help is not installed: %s\n", dir.c_str());
        return FALSE;
    }
    QPointer<QWidget>& window = state().window;
    if (window.isNull()) {
        window = new HelpWindow;
    }
    auto* help = static_cast<HelpWindow*>(window.data());
    help->open(QString::fromStdString(dir.string()));
    // On the screen of the window the user works in, else the primary one.
    QWidget* active = QApplication::activeWindow();
    help->placeOn(active != nullptr && active != help ? active->screen()
                                                      : QGuiApplication::primaryScreen());
    window->show();
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // Qt's offscreen platform has no stacking and says so on every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        window->raise();
        window->activateWindow();
    }
    return TRUE;
}
