#pragma once
// What the restore list shows: every version copy of the store under the
// project it belongs to, the projects open in a DAW first, each copy with its
// time, name, source, size and kind. A search narrows the list by project and
// copy name.
//
// The model holds plain rows and answers the view from them; nothing is
// formatted before the view asks, and a search rebuilds only the index of
// what is visible. A store of a hundred thousand copies therefore costs one
// pass over its rows per search, and the view draws only the rows on screen.

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QTreeView>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::fsys {
class Folder;
}

namespace nolu::ui {

// Marks of a copy, from its name and its sidecar.
enum CopyMark : std::uint8_t {
    COPY_FINAL = 1,   // a FINAL copy's name or "final" in the sidecar
    COPY_SAFETY = 2,  // a safety copy's name or "safety_copy" in the sidecar
    COPY_PINNED = 4,  // "pinned" in the sidecar
};

// The marks a copy's file name gives: the store's "_FINAL_" and
// "_before_restore_" names with their time stamps.
std::uint8_t marks_from_name(QStringView file_name);

// What the list needs from a sidecar: the recorded source and the marks.
struct SidecarFacts {
    std::string source;  // UTF-8; empty when none
    std::uint8_t marks = 0;
};
// Reads the copy's sidecar; nothing when there is none or it is unreadable.
SidecarFacts read_sidecar_facts(const std::filesystem::path& copy);
// The same for the copy named `copy_name` in `folder` (the folder of `copy`),
// opened relative to it.
SidecarFacts read_sidecar_facts(const fsys::Folder& folder,
                                std::basic_string_view<std::filesystem::path::value_type> copy_name,
                                const std::filesystem::path& copy);

// The text a search compares: lower case, without Vietnamese accents ("đ"
// counts as "d"), so "nhac moi" finds "Nhạc mới".
QString search_fold(const QString& text);

// "820 KB", "12.4 MB": MB are bytes / 1,048,576 with one decimal.
QString copy_size_text(std::uint64_t bytes);
// "FINAL", "Bản an toàn", "Đã ghim" or empty, by the strongest mark.
QString copy_kind_text(std::uint8_t marks);

// One project of the list: the copies in one project backup folder.
struct RestoreGroup {
    QString title;          // the project's name as the store's folder holds it
    QString daw;            // the DAW folder ("FL Studio", "Ableton Live"); may be empty
    QString identity;       // the project identity folder; may be empty
    QString folder;         // the folder of its first (newest) copy
    QString source;         // the first recorded source read; empty until then
    std::vector<int> rows;  // into RestoreListModel's rows, newest first
    std::uint64_t bytes = 0;
    bool open = false;   // open in a DAW now
    QString search_key;  // search_fold of the title, the DAW and the source's name
};

// A copy row as the model keeps it (see RestoreDialog::Row).
struct RestoreRow {
    QString path;
    int name_from = 0;
    std::int64_t saved_at_ns = 0;
    std::uint64_t size = 0;
    bool source_known = false;
    QString source;
    std::uint8_t marks = 0;
    int group = -1;
};

// Groups rows (newest first) by their project backup folder; the groups whose
// identity folder is in `open_identities` come first, the others by their
// newest copy. Sets each row's `group`.
std::vector<RestoreGroup> group_rows(std::vector<RestoreRow>& rows,
                                     const QSet<QString>& open_identities);

class RestoreListModel : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum Column { COPY_COLUMN = 0, SIZE_COLUMN = 1, KIND_COLUMN = 2, COLUMN_COUNT = 3 };
    // The full path of a copy row; empty for a project row.
    static constexpr int PATH_ROLE = Qt::UserRole;
    // True on a project row.
    static constexpr int GROUP_ROLE = Qt::UserRole + 1;

    explicit RestoreListModel(QObject* parent = nullptr);

    // Everything anew; the search in force is applied.
    void set_rows(std::vector<RestoreRow> rows, std::vector<RestoreGroup> groups);
    void clear();
    // Shows only the projects whose name, and the copies whose file name,
    // contain `text` (accents and letter case aside). Empty shows all.
    void set_filter(const QString& text);
    const QString& filter() const { return filter_; }

    // A row's source and marks read later. The view is not told: the caller
    // repaints what is on screen. A project's first known source also joins
    // its search key. Gives the project's index when this made it known.
    int set_sidecar(int row, const QString& source, std::uint8_t marks);
    void set_group_open(int group, bool open);

    int total_copies() const { return static_cast<int>(rows_.size()); }
    int visible_copies() const { return visible_count_; }
    const std::vector<RestoreRow>& rows() const { return rows_; }
    const std::vector<RestoreGroup>& groups() const { return groups_; }

    // The row of the store behind a copy index; -1 for a project row.
    int row_of(const QModelIndex& index) const;
    // The group behind a project or copy index; -1 when invalid.
    int group_of(const QModelIndex& index) const;
    // The index of the n-th visible copy, in view order.
    QModelIndex copy_index(int n) const;
    // The index showing store row `row`, when visible.
    QModelIndex index_of_row(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    struct Visible {
        int group = 0;
        std::vector<int> rows;
    };
    void rebuild_visible(bool narrower);
    QVariant copy_data(const RestoreRow& row, int column, int role) const;
    QVariant group_data(const RestoreGroup& group, int visible_rows, int column, int role) const;

    std::vector<RestoreRow> rows_;
    std::vector<RestoreGroup> groups_;
    std::vector<Visible> visible_;
    int visible_count_ = 0;
    QString filter_;
};

// The list: projects with their copies beneath. Enter on a copy, or a
// double-click, asks for its restore; on a project it opens or closes it.
class RestoreList : public QTreeView {
    Q_OBJECT

  public:
    explicit RestoreList(QWidget* parent = nullptr);

    RestoreListModel* restore_model() const { return model_; }
    // Copies shown (projects not counted).
    int count() const { return model_->visible_copies(); }
    // Makes the n-th shown copy current; -1 clears the current entry.
    void setCurrentRow(int n);

  signals:
    void copy_activated();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    RestoreListModel* model_;
};

}  // namespace nolu::ui
