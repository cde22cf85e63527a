// The "Download Complete" window: save, open or locate the downloaded file.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/outcome.h"
#include "platform/fileidentity.h"
#include "result/sniff.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
namespace qm {
class ElidedLabel;
}

class TWTD : public QWidget {
    Q_OBJECT
public:
    explicit TWTD(QWidget* parent = nullptr);

    // Controls. The four radio buttons are one group: the opening mode.
    QRadioButton* OpenMNotepad;
    QRadioButton* OpenMIE;
    QRadioButton* OpenMW;
    QPushButton* SaveAs;
    QPushButton* Open;
    QPushButton* CloseWTD;
    QPushButton* OpenDir;
    QLabel* Label1;
    QLineEdit* OpenWith;
    QPushButton* Browse;
    // Made at their first use: each costs tens of milliseconds, which the start
    // would otherwise pay.
    QFileDialog* OpenDlg = nullptr;
    QFileDialog* SaveDlg = nullptr;
    QRadioButton* OpenMViewer;
    // What happened to the download, in one line under the controls.
    qm::ElidedLabel* Outcome = nullptr;
    // The SHA-256 of the file offered, under the outcome line: selectable, to copy.
    QLabel* Sha256Label = nullptr;
    QLineEdit* Sha256 = nullptr;
    // Continues a download that ended incomplete; shown only when the download can be
    // taken up where it stopped.
    QPushButton* Resume = nullptr;

    // Full path of the downloaded file the window works on.
    std::string DownloadFile;
    // The name the download's final response gives its body (Content-Disposition,
    // else the final address), cleaned; empty when it gives none. Save as proposes it.
    std::string ProposedName;
    // The download's final remote address (after redirects); the viewer resolves a
    // page's relative references against it.
    std::string FinalUrl;

    // How the download ended: a verdict leads the title ("Not found (404) — Download
    // Complete"), and Save as names the file for what it is.
    void ShowEnding(const qm::Ending& ending);

    void SaveAsClick();
    void OpenClick();
    void OpenDirClick();
    void BrowseClick();
    void ResumeClick();
    void FormClose();
    // Whether this showing offers to resume its download.
    void OfferResume(bool offered);

    // A download's output file at path has just been closed, before any filter runs:
    // remembers that file as the body the server sent with contentType. Until the
    // window is shown for it, closing the window leaves that file alone.
    void BodyReceived(const std::string& path, const std::string& contentType);
    // The filters (named, in chain order) have run over that file: what they left is
    // checked, once, before anything acts on it. It is this run's own when the body was,
    // and when it is a regular file of the user's with one link.
    void FiltersDone(const std::vector<std::string>& filters);
    // The file after the filters may be acted on; else FileRefusal says why.
    bool FileFit() const { return Refusal.empty(); }
    const std::string& FileRefusal() const { return Refusal; }

    // Computes the SHA-256 of the file at DownloadFile as it is now, away from the GUI
    // thread, into Sha256; ForgetSha256 stops that and empties the line (a new download
    // replaces the file).
    void ComputeSha256();
    void ForgetSha256();
    // The computation running, if any, has ended (tests).
    bool Sha256Done() const { return !HashRunning; }

    // A new download is about to replace the file: this showing offers it no more and
    // goes, without deleting anything; the download's completion shows the window again.
    void DownloadStarting();

    // Every showing offers its own download: Save as is the default button and has
    // the focus, whatever had it in an earlier showing.
    void setVisible(bool visible) override;

    // Runs a file dialog; answers the chosen file, or an empty text when the user
    // cancels. Tests replace it to answer in place of a user.
    static std::function<QString(QFileDialog* dialog)> RunDialog;
    // The file an accepted dialog chose. A name typed for saving is taken exactly as
    // typed, in the folder shown (Qt's own dialog would read double quotes in it as
    // a list of names, and "~" as the home folder).
    static QString ChosenFile(QFileDialog* dialog);

protected:
    QFileDialog* openDialog();
    QFileDialog* saveDialog();
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The response's Content-Type while the file is still the body it came with;
    // else empty.
    std::string ServerTypeIfUnchanged() const;
    // What the file holds now, after the filters.
    qm::sniff::Verdict HeldVerdict() const;
    // The server's body as it was when its download ended, and its Content-Type.
    std::optional<qm::FileIdentity> BodyIdentity;
    // The body was a file this run made.
    bool BodyOwned = false;
    // The file after the filters as checked, the filters that ran, and why the file cannot
    // be acted on (empty when it can).
    std::optional<qm::FileIdentity> Checked;
    std::vector<std::string> Filters;
    std::string Refusal;
    // Raises qm::Error unless the file is still the one checked after the filters (or,
    // with none checked, a regular file of the user's with one link).
    void RequireChecked() const;
    std::string BodyContentType;
    // A download ended after the window was last shown: the file is not yet this
    // window's own.
    bool BodySinceShown = false;
    // How the download offered ended.
    qm::Ending Ending;
    // The folder of the last file chosen for Save as.
    QString LastSaveFolder;
    // The SHA-256 being computed: its thread, the flag that stops it, and which
    // computation a result belongs to.
    std::thread HashThread;
    std::shared_ptr<std::atomic<bool>> HashStop;
    unsigned HashGeneration = 0;
    bool HashRunning = false;

public:
    ~TWTD() override;
};

extern TWTD* WTD;
