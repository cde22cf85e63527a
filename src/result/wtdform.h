// The "Download Complete" window: save, open or locate the downloaded file.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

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

    // Full path of the downloaded file the window works on.
    std::string DownloadFile;

    void SaveAsClick();
    void OpenClick();
    void OpenDirClick();
    void BrowseClick();
    void FormClose();

    // Runs a file dialog; answers the chosen file, or an empty text when the user
    // cancels. Tests replace it to answer in place of a user.
    static std::function<QString(QFileDialog* dialog)> RunDialog;

protected:
    QFileDialog* openDialog();
    QFileDialog* saveDialog();
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

extern TWTD* WTD;
