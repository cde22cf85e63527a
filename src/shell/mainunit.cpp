/*
 * Builds the main window, makes the program's other windows around it and destroys them all again.
 * The main window can exist and be shown alone; CompleteWindowSet adds the other four later, and
 * the plug-ins load once it is shown and the set is there. Clicks, edits of the address and socket
 * events reach the window's methods through callbacks set in the constructor. The global window
 * pointers are shared state: a null StatusForm means the set is still to be made, a null
 * PIConfForm holds the plug-ins back.
 */
#include "shell/mainunit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

#include "download/statusf.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "plugins/filterconf.h"
#include "plugins/piconf.h"
#include "plugins/pluginfo.h"
#include "plugins/stalefiles.h"
#include "result/viewer.h"
#include "result/wtdform.h"
#include "shell/urlparts.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

TMain* Main = nullptr;

namespace {

// A site whose home page still answers plain HTTP on port 80.
const char* const DefaultUrl = "http://info.cern.ch/";

// The parent owns the label, and x and y count from the parent's corner: LHost at (80, 48) in
// URLInf, itself at (8, 40), lands at (88, 88) in the window.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    return l;
}

} // namespace

TMain::TMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("Main");
    setWindowTitle("Quillomere");
    // The positions below are fixed pixels within this client area. The status bar closes it off
    // at the bottom: 424 + 19 = 443.
    qm::setClientSize(this, 449, 443);
    qm::applyWindowFont(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Label1 = label(this, "Label1", "URL:", 8, 13, 25, 13);

    URL = new QLineEdit(DefaultUrl, this);
    URL->setObjectName("URL");
    URL->setGeometry(56, 8, 305, 21);

    GO = new QPushButton("Download", this);
    GO->setObjectName("GO");
    GO->setGeometry(368, 8, 75, 23);
    // Not the default button: Enter in the URL box starts nothing.
    GO->setAutoDefault(false);
    GO->setDefault(false);

    URLInf = new QGroupBox(" URL ", this);
    URLInf->setObjectName("URLInf");
    URLInf->setGeometry(8, 40, 329, 145);
    URLInf->setFocusPolicy(Qt::TabFocus);
    Label2 = label(URLInf, "Label2", "Protocol:", 8, 24, 60, 13);
    Label3 = label(URLInf, "Label3", "Host:", 8, 48, 60, 13);
    Label4 = label(URLInf, "Label4", "Path:", 8, 72, 60, 13);
    Label5 = label(URLInf, "Label5", "File:", 8, 96, 60, 13);
    Label6 = label(URLInf, "Label6", "Path&File:", 8, 120, 60, 13);
    LProtocol = label(URLInf, "LProtocol", "LProtocol", 80, 24, 241, 13);
    LHost = label(URLInf, "LHost", "LHost", 80, 48, 241, 13);
    LPath = label(URLInf, "LPath", "LPath", 80, 72, 241, 13);
    LFile = label(URLInf, "LFile", "LFile", 80, 96, 241, 13);
    LPathNFile = label(URLInf, "LPathNFile", "LPathNFile", 80, 120, 241, 13);
    // These labels show pieces of whatever is typed. QLabel's automatic format would render text
    // that looks like HTML as rich text instead of showing it literally.
    for (QLabel* l : {LProtocol, LHost, LPath, LFile, LPathNFile})
        l->setTextFormat(Qt::PlainText);

    Label7 = label(this, "Label7", "Additional header content:", 8, 192, 160, 13);

    Header = new QPlainTextEdit(this);
    Header->setObjectName("Header");
    Header->setGeometry(8, 208, 433, 209);
    Header->setFont(qm::fixedFont());
    Header->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Header->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Header->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Header->setTabChangesFocus(true);
    Header->setPlainText("Accept: */*\n"
                         "Accept-Language: fr\n"
                         "Accept-Encoding: gzip, deflate\n"
                         "User-Agent: Quillomere\n"
                         "Connection: Keep-Alive");

    PIConfig = qm::stockButton(this, qm::StockKind::Ignore, "Filters...");
    PIConfig->setObjectName("PIConfig");
    PIConfig->setGeometry(344, 48, 97, 25);

    Status = new QStatusBar(this);
    Status->setObjectName("Status");
    Status->setGeometry(0, 424, 449, 19);
    Status->setSizeGripEnabled(false);

    Client = new qm::ClientSocket(this);
    Client->setObjectName("Client");
    Client->OnConnect = [this] { ClientConnect(); };
    Client->OnRead = [this] { ClientRead(); };
    Client->OnDisconnect = [this] { ClientDisconnect(); };
    Client->OnError = [this](const std::exception& e) { TransferError(e); };

    // Tab follows the screen: "Filters..." sits beside the URL box, above the header box.
    setTabOrder(URL, GO);
    setTabOrder(GO, URLInf);
    setTabOrder(URLInf, PIConfig);
    setTabOrder(PIConfig, Header);

    // Connected after URL got its default text, so that text raises no signal; FormCreate fills
    // the labels for it by calling ShowUrlParts directly.
    connect(URL, &QLineEdit::textChanged, this, [this] { qm::guarded([this] { URLChange(); }); });
    // A press that comes before the start made the other windows makes them first.
    connect(GO, &QPushButton::clicked, this, [this] {
        qm::guarded([this] {
            CompleteWindowSet();
            GOClick();
        });
    });
    connect(PIConfig, &QPushButton::clicked, this, [this] {
        qm::guarded([this] {
            CompleteWindowSet();
            PIConfigClick();
        });
    });

    // Comes last because FormCreate reads URL and writes the five labels, which must exist by
    // then.
    qm::guarded([this] { FormCreate(); });
}

// Defined here rather than in the header, which only forward-declares TExtFileStream and
// TPlugInInfo: deleting them through unique_ptr needs their full definitions.
TMain::~TMain() = default;

// Runs inside the constructor, so the global Main is still null here: CreateMainWindow assigns it
// only once the constructor has returned.
void TMain::FormCreate() {
    ShowUrlParts();
    State = 0;
    ResetLog();
    RemoveStaleFilterFiles(DataDir(), "tmp");
    FirstShow = true;
    PlugInList.reset();
}

void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; they are not a new showing by the program.
    if (!event->spontaneous()) {
        // Centred on the screen once; later shows keep where the user put it.
        if (FirstShow)
            qm::centerOn(this, nullptr);
        qm::guarded([this] { FormShow(); });
    }
}

// Reached from showEvent and from CompleteWindowSet; whichever finds the window shown and the set
// complete does the loading. When main() shows the window first, showEvent's call returns with
// FirstShow still true, and CompleteWindowSet's call loads. After CreateWindowSet the set already
// exists, so showEvent's call loads.
void TMain::FormShow() {
    // Without the other windows yet, the plug-ins wait for them (CompleteWindowSet).
    if (!FirstShow || !PIConfForm)
        return;
    FirstShow = false;
    PIConfForm->MainWin = this;
    // Set before LoadPlugIns, because loading goes on in the filter host while the event loop runs
    // and the flag must be there when it ends.
    ApplyDefaultsAfterLoad = true;
    LoadPlugIns(ProgramDir() + "plugins/");
}

void TMain::closeEvent(QCloseEvent* event) {
    // While a download or its filters run the window takes no input, closing included.
    if (!isEnabled() || FiltersRunning()) {
        event->ignore();
        return;
    }
    qm::guarded([this] { FormClose(); });
    event->accept();
}

void TMain::FormClose() {
    FreePlugIns();
}

void TMain::URLChange() {
    ShowUrlParts();
}

// Runs once at creation and then at every change of the box. All five labels are cut from the same
// TypedAddress result, so they agree with each other.
void TMain::ShowUrlParts() {
    const std::string url = TypedAddress(URL->text().toStdString());
    LProtocol->setText(QString::fromStdString(UrlProtocol(url)));
    LHost->setText(QString::fromStdString(UrlHost(url)));
    LPath->setText(QString::fromStdString(UrlPath(url)));
    LFile->setText(QString::fromStdString(UrlFile(url)));
    LPathNFile->setText(QString::fromStdString(UrlPathAndFile(url)));
}

// Needs PIConfForm to exist, which the button's handler ensures by calling CompleteWindowSet
// first. Raising and activating bring forward a window that is already open, for which show()
// alone does nothing.
void TMain::PIConfigClick() {
    PIConfForm->show();
    PIConfForm->raise();
    PIConfForm->activateWindow();
}

std::vector<std::string> TMain::HeaderLines() const {
    std::vector<std::string> lines;
    const QString text = Header->toPlainText();
    // Splitting an empty text would give one empty string, and so one empty header line.
    if (text.isEmpty())
        return lines;
    // Only one final break is dropped: "A\nB\n" splits into "A", "B", "" and gives two lines,
    // while "A\n\nB" keeps its empty middle line and "A\n\n" gives "A" and "".
    QStringList parts = text.split(QLatin1Char('\n'));
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    lines.reserve(static_cast<std::size_t>(parts.size()));
    for (const QString& p : parts)
        lines.push_back(p.toStdString());
    return lines;
}

// Shows nothing. Main is still hidden when the second step runs, so the plug-ins wait for its
// first showing.
void CreateWindowSet() {
    CreateMainWindow();
    CompleteWindowSet();
}

void CreateMainWindow() {
    Main = new TMain();
}

// May be called repeatedly, from the step after the first paint and from Main's buttons:
// StatusForm, made first, marks the set as begun. The windows have no parent, so DestroyWindowSet
// must delete each one itself.
void CompleteWindowSet() {
    if (StatusForm)
        return;
    StatusForm = new TStatusForm();
    WTD = new TWTD();
    PIConfForm = new TPIConfForm();
    FilterConfForm = new TFilterConfForm();
    // Closing the main window ends the program, whatever else is open.
    for (QWidget* w : {static_cast<QWidget*>(StatusForm), static_cast<QWidget*>(WTD),
                       static_cast<QWidget*>(PIConfForm), static_cast<QWidget*>(FilterConfForm)})
        w->setAttribute(Qt::WA_QuitOnClose, false);
    // The status window (whose Cancel is the only way on while the main window is
    // disabled) and "Download Complete" are never buried under the main window.
    qm::keepAbove(StatusForm, Main);
    qm::keepAbove(WTD, Main);
    // The plug-ins load once the main window has been shown with the whole set there.
    if (Main && !Main->isHidden())
        qm::guarded([] { Main->FormShow(); });
}

// Goes in reverse order of creation, with Main last because other windows refer to it, as
// PIConfForm does through MainWin. View may never have been made; deleting null does nothing.
// Clearing the pointers lets a new set be created afterwards.
void DestroyWindowSet() {
    delete View;
    View = nullptr;
    delete FilterConfForm;
    FilterConfForm = nullptr;
    delete PIConfForm;
    PIConfForm = nullptr;
    delete WTD;
    WTD = nullptr;
    delete StatusForm;
    StatusForm = nullptr;
    delete Main;
    Main = nullptr;
}
