# SPDX-License-Identifier: MIT
# Warning lines as the programs that read them take them: vim's quickfix list with its
# default 'errorformat', and, applied line by line by node as editors apply them, the
# regular expression of VS Code's $gcc problem matcher and those of MSBuild's canonical
# messages, which Visual Studio's error list reads. Needs VIM and NODE set.

# consumer_entries(<consumer> <log> <dir> <result>): the entries that `consumer` (vim, gcc or
# msbuild) makes of the file `log`, read in `dir`, in order, one "FILE|LINE|READABLE" each:
# FILE made absolute from `dir`, READABLE 1 when FILE opens from `dir`. The text after the
# location must begin with "warning: " and hold no carriage return; an entry whose text
# breaks that gives "FILE|LINE|BAD TEXT".
function(consumer_entries consumer log dir result)
    set(listing "${log}.${consumer}")
    file(REMOVE "${listing}")
    if(consumer STREQUAL "vim")
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env "KALDREX_LOG=${log}" "KALDREX_LIST=${listing}"
                    "${VIM}" -es -N -u NONE -i NONE
                    -c "execute 'cgetfile' fnameescape($KALDREX_LOG)"
                    -c "call writefile(map(filter(getqflist(), 'v:val.valid'), 'fnamemodify(bufname(v:val.bufnr), \":p\") . \"|\" . v:val.lnum . \"|\" . (v:val.text =~# \"^ warning: [^\\r]*$\" ? filereadable(bufname(v:val.bufnr)) : \"BAD TEXT\")'), $KALDREX_LIST)"
                    -c "qa!"
            WORKING_DIRECTORY "${dir}" INPUT_FILE /dev/null RESULT_VARIABLE status
            OUTPUT_VARIABLE out ERROR_VARIABLE err)
    else()
        execute_process(
            COMMAND "${NODE}" -e [=[
const fs = require('fs');
const path = require('path');
const [consumer, log, listing] = process.argv.slice(1);
// VS Code's $gcc problem matcher.
const gcc = /^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$/;
// MSBuild's canonical message and the location in its origin.
const canonical = /^\s*(((?<ORIGIN>(((\d+>)?[a-zA-Z]?:[^:]*)|([^:]*))):)|())(?<SUBCATEGORY>(()|([^:]*? )))(?<CATEGORY>(error|warning))( \s*(?<CODE>[^: ]*))?\s*:(?<TEXT>.*)$/;
const origin = /^(?<FILENAME>.*)\((?<LOCATION>[\,,0-9,-]*)\)\s*$/;
const entries = [];
for (const line of fs.readFileSync(log, 'utf8').split('\n')) {
    let file, lineNumber, text;
    if (consumer === 'gcc') {
        const m = gcc.exec(line);
        if (!m) continue;
        [file, lineNumber, text] = [m[1], m[2], m[4] + ': ' + m[5]];
    } else {
        const m = canonical.exec(line);
        const o = m && m.groups.ORIGIN && origin.exec(m.groups.ORIGIN);
        if (!o) continue;
        [file, lineNumber, text] = [o.groups.FILENAME, o.groups.LOCATION,
                                    m.groups.CATEGORY + ':' + m.groups.TEXT];
    }
    const readable = /^warning: [^\r]*$/.test(text) ? (fs.existsSync(file) ? 1 : 0) : 'BAD TEXT';
    entries.push(path.resolve(file) + '|' + lineNumber + '|' + readable);
}
fs.writeFileSync(listing, entries.join('\n') + (entries.length ? '\n' : ''));
]=] "${consumer}" "${log}" "${listing}"
            WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status
            OUTPUT_VARIABLE out ERROR_VARIABLE err)
    endif()
    if(NOT status EQUAL 0 OR NOT EXISTS "${listing}")
        message(FATAL_ERROR "${consumer} could not read ${log}: ${status}\n${out}${err}")
    endif()
    file(STRINGS "${listing}" entries ENCODING UTF-8)
    set(${result} "${entries}" PARENT_SCOPE)
endfunction()

# expect_consumers_read(<label> <log> <dir> <consumers> <entries>...): each consumer of the
# list makes exactly these entries of `log`, read in `dir`.
function(expect_consumers_read label log dir consumers)
    foreach(consumer IN LISTS consumers)
        consumer_entries(${consumer} "${log}" "${dir}" entries)
        if(NOT entries STREQUAL ARGN)
            file(READ "${log}" lines)
            string(REPLACE "\r" "<CR>" lines "${lines}")
            string(REPLACE ";" "\n  " entries "${entries}")
            string(REPLACE ";" "\n  " expected "${ARGN}")
            message(FATAL_ERROR "${label}: ${consumer}, in ${dir}, made\n  ${entries}\n"
                                "expected\n  ${expected}\nof\n${lines}")
        endif()
    endforeach()
endfunction()
