# bash completion for pictorel-cli: its commands, each command's options, the
# values of the options that take a fixed set, the operation names and fields
# that `pictorel-cli ops` lists, and file names by their extension (pictures
# of the formats `pictorel-cli formats` lists, batch files, video files).
# Installed as share/bash-completion/completions/pictorel-cli.

# The options of each command; every one of them takes --max-megapixels and
# --colour.
_pictorel_cli_options()
{
    case $1 in
        info|formats) ;;
        convert) echo "--depth --threads" ;;
        ops) echo "--json" ;;
        apply) echo "--op --set --light --matrix-file --depth --quiet --threads" ;;
        batch) echo "--batch --folder --list --jobs --shard --skip-existing --manifest --depth" \
                    "--quiet --threads" ;;
        video) echo "--in --out --source-mode --output-mode --source-rate --dest-rate --speed" \
                    "--noise-reduction --vhs --resize --batch --frames --quiet --verbose --engine" \
                    "--allow-truncated --manifest --count --threads" ;;
        join-video) echo "--out --threads" ;;
    esac
    echo "--max-megapixels --colour"
}

# Asked of the program once per shell: the operations, and the picture
# extensions as an extended glob, "@(jpg|jpeg|...)".
_pictorel_cli_ops_listing()
{
    [[ -n ${_pictorel_cli_ops_text-} ]] || _pictorel_cli_ops_text=$("$1" ops 2>/dev/null)
    printf '%s\n' "$_pictorel_cli_ops_text"
}

_pictorel_cli_picture_glob()
{
    if [[ -z ${_pictorel_cli_pictures-} ]]; then
        local extensions
        extensions=$("$1" formats 2>/dev/null |
            awk -F '\t' '$3 ~ /^reads/ { n = split($2, e, " "); for (i = 1; i <= n; i++) print substr(e[i], 2) }' |
            paste -sd '|')
        # A program that cannot be asked leaves the common formats, not kept.
        [[ -n $extensions ]] || { printf '%s\n' '@(jpg|jpeg|png|tif|tiff|bmp|ppm)'; return; }
        _pictorel_cli_pictures="@($extensions)"
    fi
    printf '%s\n' "$_pictorel_cli_pictures"
}

_pictorel_cli()
{
    local cur prev words cword
    _init_completion || return
    # The program as typed, so a build's own copy is asked about itself.
    local program=${words[0]/#\~/$HOME}

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "info formats convert ops apply batch video join-video --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}

    case $prev in
        --op)
            COMPREPLY=($(compgen -W "$(_pictorel_cli_ops_listing "$program" |
                sed -n 's/^\([a-z-]*\) (code [0-9]*).*/\1/p')" -- "$cur"))
            return ;;
        --set)
            # The fields of the operation named by --op, as "Field=".
            local op="" i
            for ((i = 2; i < cword; i++)); do
                [[ ${words[i]} == --op ]] && op=${words[i + 1]}
            done
            local fields
            fields=$(_pictorel_cli_ops_listing "$program" | awk -v op="$op" '
                /^[a-z-]+ \(code/ { inside = (op == "" || $1 == op); next }
                inside && NF && $1 !~ /^-/ { print $1 "=" }')
            COMPREPLY=($(compgen -W "$fields" -- "$cur"))
            compopt -o nospace
            return ;;
        --depth) COMPREPLY=($(compgen -W "8 12" -- "$cur")); return ;;
        --colour) COMPREPLY=($(compgen -W "keep srgb" -- "$cur")); return ;;
        --source-mode|--output-mode)
            COMPREPLY=($(compgen -W "upper lower progressive" -- "$cur")); return ;;
        --resize) COMPREPLY=($(compgen -W "pal ntsc keep" -- "$cur")); return ;;
        --engine) COMPREPLY=($(compgen -W "specified enhanced" -- "$cur")); return ;;
        --batch) _filedir json; return ;;
        --list|--matrix-file|--manifest) _filedir; return ;;
        --in) _filedir '@(avi|dv|mpg|mpeg|m2v|vob|ts|m2ts|mts|mkv|mp4|m4v|mov|webm|wmv|flv|ogv|3gp)'; return ;;
        --out) _filedir '@(mkv|mp4)'; return ;;
        --threads|--jobs|--shard|--max-megapixels|--light|--speed|--source-rate|--dest-rate|--frames)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_pictorel_cli_options "$command")" -- "$cur"))
        return
    fi
    case $command in
        info|convert|apply) _filedir "$(_pictorel_cli_picture_glob "$program")" ;;
        join-video) _filedir mkv ;;
        batch)
            local word
            for word in "${words[@]:2:cword-2}"; do
                [[ $word == --folder ]] && { _filedir -d; return; }
            done
            _filedir "$(_pictorel_cli_picture_glob "$program")" ;;
    esac
} &&
    complete -F _pictorel_cli pictorel-cli
