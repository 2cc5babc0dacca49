// The command's two modes, each given the arguments after its name and
// returning the exit status.
#ifndef QX_MARK_CLI_COMMANDS_H
#define QX_MARK_CLI_COMMANDS_H

namespace qx_mark::cli {

// `qxmark batch ARGS...`; program names the command in messages and help
// (another door running this same code names itself).
int RunBatch(int argc, char** argv, const char* program = "qxmark batch");

}  // namespace qx_mark::cli

#endif  // QX_MARK_CLI_COMMANDS_H
