// The page's file-system service: the nine operations the front-end uses on
// game and package files. Paths must be absolute; symbolic links are never
// followed when removing. Each blocks: they run on a worker thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/services/platform_operation.hpp"

namespace corvane::shell {

// Text that JSON can carry: invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(std::string_view bytes);

Answer fs_exists(const OperationCall& call);
Answer fs_stat(const OperationCall& call);
Answer fs_read_dir(const OperationCall& call);
Answer fs_read_text_file(const OperationCall& call);
Answer fs_mkdir(const OperationCall& call);
Answer fs_write_file(const OperationCall& call);
Answer fs_copy_file(const OperationCall& call);
Answer fs_rename(const OperationCall& call);
// The call's known folders (with the home folder and the root) are never
// removed, nor is any folder that holds them: a wrong path from the page must
// not wipe the user's data.
Answer fs_remove(const OperationCall& call);

}  // namespace corvane::shell
