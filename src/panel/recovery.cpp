#include "recovery.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "core/presetbank.h"
#include "core/safefile.h"
#include "xdgbase.h"

namespace {

const QByteArray kMagic = "velmora unsaved preset 1";
// A few hundred bytes; anything much larger is not ours.
constexpr size_t kLargestFile = 4096;

}  // namespace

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
    const velmora::ReadResult read = velmora::ReadFileGuarded(path_.toStdString(), kLargestFile);
    if (!read.Ok()) return std::nullopt;
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(read.bytes.data()),
                                               static_cast<qsizetype>(read.bytes.size()))
                                        .split('\n');
    if (lines.size() < 4 || lines[0] != kMagic) return std::nullopt;
    const auto field = [&](int i, const QByteArray& key) -> std::optional<QByteArray> {
        if (!lines[i].startsWith(key + ' ')) return std::nullopt;
        return lines[i].mid(key.size() + 1);
    };
    const auto folder = field(1, "folder");
    const auto preset = field(2, "preset");
    const auto record = field(3, "record");
    // A hash shared by two folders must not hand one folder's edits to the other.
    if (!folder || QString::fromUtf8(QByteArray::fromPercentEncoding(*folder)) != folder_ ||
        !preset || !record) {
        return std::nullopt;
    }
    bool ok = false;
    const int index = preset->toInt(&ok);
    const QByteArray bytes = QByteArray::fromHex(*record);
    if (!ok || index < 0 || index >= velmora::kPresetCount ||
        bytes.size() != static_cast<qsizetype>(velmora::kPresetRecordSize) ||
        record->size() != bytes.size() * 2) {
        return std::nullopt;
    }
    Kept kept;
    kept.preset = index;
    std::copy(bytes.begin(), bytes.end(), kept.record.begin());
    return kept;
}

void CRecovery::Keep(int preset, const velmora::PresetRecord& record) {
    // A write that failed is tried again with the next call.
    if (written_ && written_->preset == preset && written_->record == record &&
        writer_->LastError().empty()) {
        return;
    }
    QByteArray text = kMagic + '\n';
    text += "folder " + folder_.toUtf8().toPercentEncoding("/") + '\n';
    text += "preset " + QByteArray::number(preset) + '\n';
    text += "record " +
            QByteArray(reinterpret_cast<const char*>(record.data()),
                       static_cast<qsizetype>(record.size()))
                .toHex() +
            '\n';
    writer_->Put(std::vector<uint8_t>(text.begin(), text.end()));
    written_ = Kept{preset, record};
}

QString CRecovery::LastError() const {
    return QString::fromStdString(writer_->LastError());
}

void CRecovery::Drop(bool any) {
    // Another window on the same folder may keep its own edits there.
    if (written_ || any) writer_->Remove();
    written_.reset();
}
