# bash completion for huemason
_huemason() {
    local cur prev cmd
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "convert batch info formats thumbnail --help --version" -- "$cur"))
        return
    fi
    cmd=${COMP_WORDS[1]}
    case $prev in
        --colors)
            COMPREPLY=($(compgen -W "mono 2 16 256 16bit 24 32 ceg700 ceg2048 ceg7000 ceg700000" -- "$cur"))
            return ;;
        --dither)
            COMPREPLY=($(compgen -W "halftone fast fs stucki burkes sierra jarvis stevenson" -- "$cur"))
            return ;;
        --compress)
            COMPREPLY=($(compgen -W "none rle lzw packbits g3 g4" -- "$cur"))
            return ;;
        --to|--from|--format)
            COMPREPLY=($(compgen -W "bmp ceb ceg cvp dib eps exe gen gif hex img jpg pcx ras rgb rle tga tif wpg" -- "$cur"))
            return ;;
        --output-dir|--out)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --list)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --jobs|--shard|-s|--size)
            return ;;
    esac
    local opts
    case $cmd in
        convert) opts="--from --format --compress --no-compress --colors --flat --optimized --dither --no-dither --gray --yes --no --help" ;;
        batch) opts="--to --from --colors --flat --optimized --dither --gray --compress --output-dir --out --list --jobs --shard --yes --no --help" ;;
        info) opts="--json --from --yes --no --help" ;;
        formats) opts="--json --help" ;;
        thumbnail) opts="-s --size --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _huemason huemason
