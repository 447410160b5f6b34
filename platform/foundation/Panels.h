#pragma once
// Modal panels: the file and folder chooser (open panel) and the alert. There is no user at this
// platform's screen, so both are scripted: tests and the headless host queue the answers that the
// next panels give (a path, several paths, or a cancel; an alert's button), and read back what
// every panel asked. A panel with no queued answer is cancelled, as if the user had closed it.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fxx::platform {

enum class ModalResponse { Cancel = 0, OK = 1 };

class OpenPanel {
public:
    OpenPanel() = default;

    void setCanChooseFiles(bool value) { canChooseFiles_ = value; }
    void setCanChooseDirectories(bool value) { canChooseDirectories_ = value; }
    void setAllowsMultipleSelection(bool value) { allowsMultipleSelection_ = value; }
    // File name extensions without the dot; empty allows every file.
    void setAllowedFileTypes(std::vector<std::string> types) { allowedFileTypes_ = std::move(types); }
    void setDirectoryURL(std::string folder) { directory_ = std::move(folder); }
    void setMessage(std::string text) { message_ = std::move(text); }

    // Shows the panel and returns when it is closed. OK when a scripted choice was accepted.
    ModalResponse runModal();
    // The chosen paths after OK.
    std::string URL() const { return urls_.empty() ? std::string() : urls_.front(); }
    std::vector<std::string> const& URLs() const { return urls_; }

private:
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool allowsMultipleSelection_ = false;
    std::vector<std::string> allowedFileTypes_;
    std::string directory_;
    std::string message_;
    std::vector<std::string> urls_;
};

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

class Alert {
public:
    // The response of the first, second, ... button.
    static constexpr int kFirstButtonReturn = 1000;

    void setMessageText(std::string text) { messageText_ = std::move(text); }
    void setInformativeText(std::string text) { informativeText_ = std::move(text); }
    void setAlertStyle(AlertStyle style) { style_ = style; }
    void addButtonWithTitle(std::string title) { buttons_.push_back(std::move(title)); }

    // Shows the alert; the response is the scripted one, else the first button's.
    int runModal();

private:
    std::string messageText_;
    std::string informativeText_;
    AlertStyle style_ = AlertStyle::Warning;
    std::vector<std::string> buttons_;
};

// The script of the panels: queued answers and the record of what was shown.
class PanelScript {
public:
    struct OpenPanelRecord {
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        std::vector<std::string> allowedFileTypes;
        std::string directory;
        std::string message;
        bool onMainThread = false;
        ModalResponse response = ModalResponse::Cancel;
        std::vector<std::string> urls;
        // Why a scripted choice was refused (a file of a type the panel does not allow, a file
        // where only folders can be chosen, several paths for a single choice); empty otherwise.
        std::string refusal;
    };
    struct AlertRecord {
        std::string messageText;
        std::string informativeText;
        AlertStyle style = AlertStyle::Warning;
        std::vector<std::string> buttons;
        bool onMainThread = false;
        int response = 0;
    };

    static PanelScript& shared();

    // The next open panel chooses this path (or these paths) ...
    void queueChoice(std::string path);
    void queueChoices(std::vector<std::string> paths);
    // ... or is cancelled.
    void queueCancel();
    // The next alert answers this response.
    void queueAlertResponse(int response);

    std::vector<OpenPanelRecord> openPanels() const;
    std::vector<AlertRecord> alerts() const;
    std::size_t pendingChoices() const;
    // Forgets answers and records.
    void reset();

private:
    friend class OpenPanel;
    friend class Alert;
    std::optional<std::vector<std::string>> takeChoice();  // empty vector: cancel
    std::optional<int> takeAlertResponse();
    void record(OpenPanelRecord record);
    void record(AlertRecord record);

    mutable std::mutex mutex_;
    std::deque<std::vector<std::string>> choices_;
    std::deque<int> alertResponses_;
    std::vector<OpenPanelRecord> openPanels_;
    std::vector<AlertRecord> alerts_;
};

}  // namespace fxx::platform
