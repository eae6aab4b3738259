// What the translator's passes share (pipeline.h): the source and its
// options, the result they build, and what each pass leaves for the ones
// after it. Each member says which pass sets it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clang/AST/ExprCXX.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Frontend/ASTUnit.h>
#include <clang/Rewrite/Core/Rewriter.h>

#include "front_end.h"
#include "header_copies.h"
#include "shared_variables.h"

namespace cpudevice::translate {

// An error of clang's parse, where it is written.
struct ParseError {
  std::string message, file;
  unsigned line = 0, column = 0;
};

struct Translation {
  Translation(const std::string& path, const std::string& source, const FrontEndOptions& options)
      : path(path), source(source), options(options) {}

  const std::string& path;
  const std::string& source;
  const FrontEndOptions& options;
  FrontEndResult result;

  // Stops the pipeline with an error at a line: the result is then that
  // error alone. Returns false, as a pass that stops does.
  bool refuse(std::string error, std::string file, unsigned line);

  // parse: the syntax tree, whether clang parsed the source without errors,
  // and the errors it found when not. The consumers of clang's messages,
  // and the texts it was given, outlive the tree that refers to them.
  std::vector<std::unique_ptr<clang::DiagnosticConsumer>> messages;
  std::vector<std::pair<std::string, std::string>> parse_files;  // the texts clang reads in place
  std::unique_ptr<clang::ASTUnit> unit;                          // none when clang could not start
  bool parsed = false;
  std::optional<ParseError> first_error;
  std::optional<ParseError> wrong_side;  // a call of a device function from host code, among them

  // survey: the launches and the kernels with bodies, in the source and its
  // user headers; the device functions of the source; the device variables
  // of the whole translation unit.
  std::vector<const clang::CUDAKernelCallExpr*> launches;
  std::vector<const clang::FunctionDecl*> kernels;
  std::vector<const clang::FunctionDecl*> device_functions;
  std::vector<const clang::VarDecl*> variables;

  // inline barrier functions: the source's text with the calls of device
  // functions that wait written out, which parse then reads instead of the
  // source's (and the texts of the user headers with kernels so rewritten); and, for each kernel (by
  // kernel_key, barrier_inlining.h) whose calls stay calls, why, which thread loops says for it.
  std::optional<std::string> inlined_source;
  std::vector<std::pair<std::string, std::string>> inlined_headers;  // by the name clang opened
  std::map<std::string, std::string> calls_kept;

  // launches: the rewriter every later pass of a parsed source writes into.
  std::optional<clang::Rewriter> rewriter;

  // shared variables: the rewrites of the __shared__ declarations, made by
  // thread loops in the bodies it replaces and by shared declarations
  // elsewhere.
  SharedVariables shared;

  // thread loops: the bodies replaced, as offsets in their files; shared
  // declarations and shared fill leave them alone.
  std::map<clang::FileID, std::vector<std::pair<unsigned, unsigned>>> compiled;

  // launches (parsed) or lexer fallback: the source's text as the header
  // copies start from, and how each user header reached is read.
  std::function<std::string()> main_text;
  std::function<SourceFile(const clang::SourceManager&, clang::FileID)> read_header;
};

// Every entry of a user header (not a system one, nor the front end's own
// prelude) the source reached; a header entered again has an entry again.
std::vector<clang::FileID> user_files(const clang::SourceManager& sm);

}  // namespace cpudevice::translate
