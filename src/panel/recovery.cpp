#include "recovery.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "core/keptedits.h"
#include "core/presetbank.h"
#include "core/safefile.h"
#include "xdgbase.h"

CRecovery::CRecovery(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    folder_ = canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
    const QByteArray hash =
        QCryptographicHash::hash(folder_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    path_ = StateHome() + QStringLiteral("/unsaved-") + QString::fromLatin1(hash);
    writer_ = std::make_unique<velmora::LatestFileWriter>(
        path_.toStdString(), [](const std::string& path, const std::vector<uint8_t>& bytes) {
            std::error_code ignored;  // a folder that cannot be made fails the write, which says so
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
            return velmora::WriteFileSafely(path, bytes);
        });
}

CRecovery::~CRecovery() = default;

QString CRecovery::StateHome() {
    return XdgPath("XDG_STATE_HOME", QStringLiteral(".local/state"), QStringLiteral("velmora"));
}

std::optional<CRecovery::Kept> CRecovery::Read() const {
    writer_->Flush();
    const velmora::ReadResult read =
        velmora::ReadFileGuarded(path_.toStdString(), velmora::kKeptEditsLimit);
    if (!read.Ok()) return std::nullopt;
    return velmora::ParseKeptEdits(
        std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
        folder_.toStdString());
}

void CRecovery::Keep(int preset, const velmora::PresetRecord& record) {
    // A write that failed is tried again with the next call.
    if (written_ && written_->preset == preset && written_->record == record &&
        writer_->LastError().empty()) {
        return;
    }
    written_ = Kept{preset, record};
    const std::string text = velmora::KeptEditsText(folder_.toStdString(), *written_);
    writer_->Put(std::vector<uint8_t>(text.begin(), text.end()));
}

QString CRecovery::LastError() const {
    return QString::fromStdString(writer_->LastError());
}

void CRecovery::Drop(bool any) {
    // Another window on the same folder may keep its own edits there.
    if (written_ || any) writer_->Remove();
    written_.reset();
}
