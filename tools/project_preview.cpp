// project_preview: what each project file holds, as the restore list shows
// it, without the DAW.
//
//     project_preview FILE...
//
// Prints one JSON object per line and file: "file", then "tempo",
// "time_signature" ("4/4"), "tracks" (counts: "audio", "midi", "return",
// "group"; "channels" for FL Studio), "track_names", "plugins",
// "length_beats", "title" and "saved_by" where the file gives them; or
// "preview": null for a file it cannot read. Exit code 1 when some file had
// no preview.

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>

#include "json_io.h"
#include "preview/preview_json.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: project_preview FILE...\n");
        return 2;
    }
    int status = 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const std::filesystem::path file(args[i].toStdU16String());
        nolu::Json line = nolu::Json::object();
        line["file"] = args[i].toStdString();
        if (const auto preview = nolu::preview::read_project_preview(file)) {
            const nolu::Json fields = nolu::preview::preview_to_json(*preview);
            for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = *it;
        } else {
            line["preview"] = nullptr;
            status = 1;
        }
        const std::string text = line.dump(-1, ' ', false, nolu::Json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    return status;
}
