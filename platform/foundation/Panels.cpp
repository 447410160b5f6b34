#include "platform/foundation/Panels.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include "platform/foundation/MainQueue.h"

namespace fxx::platform {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string extensionOf(std::string const& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

bool isFolder(std::string const& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A scripted answer stands for what a user could pick in this panel; anything else is refused.
std::string refusal(PanelScript::OpenPanelRecord const& panel, std::vector<std::string> const& urls) {
    if (urls.size() > 1 && !panel.allowsMultipleSelection) return "several paths for a single choice";
    for (std::string const& url : urls) {
        if (url.empty()) return "empty path";
        // A path that names an existing folder, or ends with a separator, is a folder.
        bool folder = isFolder(url) || url.back() == '/';
        if (folder && !panel.canChooseDirectories) return "a folder where only files can be chosen";
        if (!folder && !panel.canChooseFiles) return "a file where only folders can be chosen";
        if (!folder && !panel.allowedFileTypes.empty()) {
            std::string extension = lower(extensionOf(url));
            bool allowed = std::any_of(panel.allowedFileTypes.begin(), panel.allowedFileTypes.end(),
                                       [&](std::string const& type) { return lower(type) == extension; });
            if (!allowed) return "a file of a type the panel does not allow";
        }
    }
    return {};
}

}  // namespace

ModalResponse OpenPanel::runModal() {
    PanelScript& script = PanelScript::shared();
    PanelScript::OpenPanelRecord record;
    record.canChooseFiles = canChooseFiles_;
    record.canChooseDirectories = canChooseDirectories_;
    record.allowsMultipleSelection = allowsMultipleSelection_;
    record.allowedFileTypes = allowedFileTypes_;
    record.directory = directory_;
    record.message = message_;
    record.onMainThread = MainQueue::shared().isMainThread();
    urls_.clear();
    std::optional<std::vector<std::string>> choice = script.takeChoice();
    if (choice && !choice->empty()) {
        record.refusal = refusal(record, *choice);
        if (record.refusal.empty()) {
            urls_ = *choice;
            record.response = ModalResponse::OK;
            record.urls = urls_;
        }
    }
    ModalResponse response = record.response;
    script.record(std::move(record));
    return response;
}

int Alert::runModal() {
    PanelScript& script = PanelScript::shared();
    PanelScript::AlertRecord record;
    record.messageText = messageText_;
    record.informativeText = informativeText_;
    record.style = style_;
    record.buttons = buttons_;
    record.onMainThread = MainQueue::shared().isMainThread();
    record.response = script.takeAlertResponse().value_or(kFirstButtonReturn);
    int response = record.response;
    script.record(std::move(record));
    return response;
}

PanelScript& PanelScript::shared() {
    static PanelScript script;
    return script;
}

void PanelScript::queueChoice(std::string path) { queueChoices({std::move(path)}); }

void PanelScript::queueChoices(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    choices_.push_back(std::move(paths));
}

void PanelScript::queueCancel() { queueChoices({}); }

void PanelScript::queueAlertResponse(int response) {
    std::lock_guard lock(mutex_);
    alertResponses_.push_back(response);
}

std::optional<std::vector<std::string>> PanelScript::takeChoice() {
    std::lock_guard lock(mutex_);
    if (choices_.empty()) return std::nullopt;
    std::vector<std::string> choice = std::move(choices_.front());
    choices_.pop_front();
    return choice;
}

std::optional<int> PanelScript::takeAlertResponse() {
    std::lock_guard lock(mutex_);
    if (alertResponses_.empty()) return std::nullopt;
    int response = alertResponses_.front();
    alertResponses_.pop_front();
    return response;
}

void PanelScript::record(OpenPanelRecord record) {
    std::lock_guard lock(mutex_);
    openPanels_.push_back(std::move(record));
}

void PanelScript::record(AlertRecord record) {
    std::lock_guard lock(mutex_);
    alerts_.push_back(std::move(record));
}

std::vector<PanelScript::OpenPanelRecord> PanelScript::openPanels() const {
    std::lock_guard lock(mutex_);
    return openPanels_;
}

std::vector<PanelScript::AlertRecord> PanelScript::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

std::size_t PanelScript::pendingChoices() const {
    std::lock_guard lock(mutex_);
    return choices_.size();
}

void PanelScript::reset() {
    std::lock_guard lock(mutex_);
    choices_.clear();
    alertResponses_.clear();
    openPanels_.clear();
    alerts_.clear();
}

}  // namespace fxx::platform
