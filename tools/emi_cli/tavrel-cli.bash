# bash completion for tavrel-cli: commands, their options, and files where an option takes one.
# Installed as share/bash-completion/completions/tavrel-cli; or: source tavrel-cli.bash
_tavrel_cli() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="submit submit-file test listen report help"
  local global="--config --set --verbose --log --quiet --strict --help --version"
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      submit|submit-file|test|listen|report|help) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    -c|--config|--log|--results|--summary-json|--metrics)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --encoding)
      COMPREPLY=($(compgen -W "auto gsm ucs2 latin1 binary raw" -- "$cur")); return ;;
    --format)
      COMPREPLY=($(compgen -W "text csv json" -- "$cur")); return ;;
    --rate)
      COMPREPLY=($(compgen -W "auto" -- "$cur")); return ;;
    --input-encoding)
      COMPREPLY=($(compgen -W "utf-8 latin1 cp1252 utf-16" -- "$cur")); return ;;
    --set)
      COMPREPLY=($(compgen -W "IP= PORT= USER= ALT_IP= ALT_PORT= SMSC_ADC= SMT_INT_PREFIX= REC_TIMEOUT= REPEAT_COUNT= REPEAT_TIMEOUT= ETX_TIMEOUT= RECONNECT_TIMEOUT= SMT_KEEPALIVE_INTERVAL=" -- "$cur"))
      compopt -o nospace 2>/dev/null; return ;;
  esac
  local options
  case $command in
    submit) options="--to --from --text --hex --allow-empty --nt --pid --mcls --rpi --validity --wait --encoding --max-parts --ref16" ;;
    submit-file) options="--summary-json --metrics --metrics-port --metrics-listen --results --check --resume --resend-unknown --window --rate --rate-start --from --nt --wait --pid --mcls --rpi --validity --encoding --max-parts --ref16 --input-encoding --delimiter" ;;
    listen) options="--seconds --raw" ;;
    report) options="--format"
      [[ $prev == report ]] && { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
    help) COMPREPLY=($(compgen -W "submit submit-file test listen report" -- "$cur")); return ;;
    test) options="" ;;
    *) COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
  esac
  if [[ $command == submit-file && $prev == submit-file && $cur != -* ]]; then
    COMPREPLY=($(compgen -f -- "$cur")); return
  fi
  COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _tavrel_cli tavrel-cli
