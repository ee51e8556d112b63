# What the README says is installed: the paths in the first column of the
# table of its "Install" section, relative to the prefix, one a line, braces
# expanded; a "*" stays for the caller to match. Sourced.
#
#   readme_patterns <README.md>
# shellcheck shell=bash
readme_patterns() {
    local pattern
    # shellcheck disable=SC2016 # a sed address ending in $, no shell expansion
    sed -n '/^## Install$/,/^## /p' "$1" | grep '^| `' | cut -d '|' -f 2 |
        grep -o '`[^`]*`' | tr -d '`' |
        while IFS= read -r pattern; do
            if [[ ! "$pattern" =~ ^[A-Za-z0-9_./{},*+@-]+$ ]]; then
                echo "README: '$pattern' is not a path" >&2
                return 1
            fi
            # Only letters, digits and path characters: brace expansion alone.
            eval "printf '%s\n' $pattern"
        done
}

# Compares the files of a tree (relative paths on standard input) with the
# README's patterns: every file matches one, every pattern matches a file.
# Prints each difference; returns non-zero when there is one.
#
#   matches_readme <README.md> < files
matches_readme() {
    local -a patterns tree_files
    local file pattern hits status=0
    mapfile -t patterns < <(readme_patterns "$1")
    mapfile -t tree_files
    if [ "${#patterns[@]}" -eq 0 ]; then
        echo "README: no table of installed files in its Install section"
        return 1
    fi
    for file in "${tree_files[@]}"; do
        hits=0
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053 # the pattern is a glob
            [[ "$file" == $pattern ]] && hits=$((hits + 1))
        done
        if [ "$hits" -eq 0 ]; then
            echo "installed, but not in the README: $file"
            status=1
        elif [ "$hits" -gt 1 ]; then
            echo "listed more than once in the README: $file"
            status=1
        fi
    done
    for pattern in "${patterns[@]}"; do
        hits=0
        for file in "${tree_files[@]}"; do
            # shellcheck disable=SC2053
            [[ "$file" == $pattern ]] && hits=1 && break
        done
        [ "$hits" -eq 1 ] || { echo "in the README, but not installed: $pattern"; status=1; }
    done
    return $status
}
