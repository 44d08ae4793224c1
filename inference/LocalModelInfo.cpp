/*
 * Folds the state of each model into one summary and turns that summary into a single line of
 * text. The summary refers to models by their position in the list, so the text function needs the
 * same list, in the same order, that the summary was built from. Neither function keeps state, so
 * a new summary is needed whenever a model changes.
 */
#include "inference/LocalModelInfo.h"

#include <algorithm>
#include <cmath>

namespace quillfern {

// Statuses DownloadComplete, Downloading, NotStarted give completedIDx {0}, wipIDx 1 and
// pendingIDx {2}.
ModelDownloadStatus ModelDownloadStatus::of(const std::vector<LocalModelInfo>& models) {
  ModelDownloadStatus out;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& model = models[i];
    switch (model.status) {
      case DownloadManagerStatus::DownloadComplete:
      case DownloadManagerStatus::NoDownloadNeeded:
        out.completedIDx.push_back(i);
        break;
      case DownloadManagerStatus::DownloadFailed:
      case DownloadManagerStatus::VerificationFailed:
        out.failedIDx.push_back(i);
        break;
      case DownloadManagerStatus::Verifying:
      case DownloadManagerStatus::FileExistsVerifying:
        out.verifyingIDx = static_cast<int>(i);
        break;
      // Progress and byte counts are overwritten along with wipIDx, so they belong to the model it
      // names.
      case DownloadManagerStatus::Downloading:
        out.wipIDx = static_cast<int>(i);
        out.progress = model.progress;
        out.bytesWritten = model.bytesWritten;
        out.bytesToWrite = model.bytesToWrite;
        break;
      case DownloadManagerStatus::Ready:
      case DownloadManagerStatus::DownloadCanceled:
      case DownloadManagerStatus::NotStarted:
        out.pendingIDx.push_back(i);
        break;
    }
  }
  return out;
}

std::string modelDownloadStatusText(const std::optional<ModelDownloadStatus>& status,
                                    const std::vector<LocalModelInfo>& models) {
  if (!status) return {};
  // Failed models don't count here: a list holding just completed and failed ones shows no line.
  if (status->pendingIDx.empty() && status->verifyingIDx < 0 && status->wipIDx < 0) return {};
  const auto identifier = [&](int index) {
    return index >= 0 && static_cast<std::size_t>(index) < models.size()
               ? models[static_cast<std::size_t>(index)].modelIdentifier
               : std::string();
  };
  // Verifying is tested first, so it hides a download that runs at the same time.
  if (status->verifyingIDx >= 0) {
    return std::string("Setting up AI ").append(identifier(status->verifyingIDx)).append(" model");
  }
  if (status->wipIDx >= 0) {
    std::string size;
    // Whole mebibytes, rounded down: 1900000000 bytes show as "(1811 MB)".
    if (status->bytesToWrite && *status->bytesToWrite >= 1) {
      size =
          std::string("(").append(std::to_string(*status->bytesToWrite / 1048576)).append(" MB)");
    }
    // A progress outside 0..1 (a server that sends more than it announced) stays printable.
    const double percent = std::isfinite(status->progress)
                               ? std::clamp(std::trunc(status->progress * 100), 0.0, 1e6)
                               : 0;
    // Positions count from 1 here: wipIDx 1 of 3 models at progress 0.999 reads "[2/3]" and "99%",
    // since the fraction is cut, not rounded.
    std::string text = "[";
    text.append(std::to_string(status->wipIDx + 1))
        .append("/")
        .append(std::to_string(models.size()))
        .append("] Downloading on-device AI ")
        .append(identifier(status->wipIDx))
        .append(" model ")
        .append(size)
        .append(": ")
        .append(std::to_string(static_cast<long long>(percent)))
        .append("%");
    return text;
  }
  return "On-device AI model setup pending";
}

}  // namespace quillfern
